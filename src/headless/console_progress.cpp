#include "headless/console_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/state.h"

namespace launcher::headless {
namespace {

// Speed over samples half a second apart; every reading is shown, since the
// line changes only with the percentage anyway.
constexpr std::chrono::milliseconds SPEED_SAMPLE{500};

}  // namespace

ConsoleProgress::ConsoleProgress(std::string version, std::FILE* out, std::function<Clock::time_point()> now)
    : version_(std::move(version)), out_(out), now_(std::move(now)), meter_(std::chrono::nanoseconds(0), SPEED_SAMPLE) {}

void ConsoleProgress::set_download_kind(DownloadKind kind) {
  download_ = kind;
  last_percent_.reset();
}

void ConsoleProgress::set_phase(TaskPhase phase) {
  // A download's progress line ends where the next phase begins; the
  // archive's final check starts its own line below.
  if (phase_ == TaskPhase::downloading && last_percent_ && phase != TaskPhase::verifying) fmt::print(out_, "\n");
  if (phase == TaskPhase::downloading) {
    fmt::print(out_, "Downloading Dunmarrow {}…\n", version_);
  } else if (phase == TaskPhase::verifying) {
    // Verifying straight after downloading is the final check; verifying
    // before any download is the re-read of a partial file left by an
    // earlier run.
    if (phase_ == TaskPhase::downloading) {
      fmt::print(out_, "\nVerifying and extracting Dunmarrow {}…\n", version_);
    } else {
      fmt::print(out_, "Checking the partial download of Dunmarrow {}…\n", version_);
    }
  }
  std::fflush(out_);
  phase_ = phase;
  download_ = DownloadKind::archive;
  last_percent_.reset();
  meter_.reset();
}

void ConsoleProgress::progress(std::uint64_t done, std::uint64_t total) {
  if (phase_ != TaskPhase::downloading || total == 0) return;
  // In 128 bits so that done * 100 cannot wrap around for any byte count.
  __extension__ using Wide = unsigned __int128;
  auto percent = static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
  const std::optional<engine::ProgressMeter::Reading> reading = meter_.report(now_(), done, total);
  if (last_percent_ == percent) return;
  if (download_ == DownloadKind::changes) {
    std::string rate;
    if (reading && reading->speed) {
      rate += fmt::format("  ·  {}/s", engine::format_size(static_cast<std::uint64_t>(std::max(0.0, *reading->speed))));
    }
    if (reading && reading->eta) rate += fmt::format("  ·  {} left", engine::format_duration(*reading->eta));
    fmt::print(out_, "\r{} {}%{}   ", engine::changes_text(total), percent, rate);
  } else {
    fmt::print(out_, "\rDownloading Dunmarrow {}… {}%   ", version_, percent);
  }
  std::fflush(out_);
  last_percent_ = percent;
}

}  // namespace launcher::headless
