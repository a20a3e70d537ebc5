#include "headless/console_progress.h"

#include <fmt/format.h>

#include <utility>

namespace launcher::headless {

ConsoleProgress::ConsoleProgress(std::string version, std::FILE* out) : version_(std::move(version)), out_(out) {}

void ConsoleProgress::set_phase(TaskPhase phase) {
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
  last_percent_.reset();
}

void ConsoleProgress::progress(std::uint64_t done, std::uint64_t total) {
  if (phase_ != TaskPhase::downloading || total == 0) return;
  // In 128 bits so that done * 100 cannot wrap around for any byte count.
  __extension__ using Wide = unsigned __int128;
  auto percent = static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
  if (last_percent_ == percent) return;
  fmt::print(out_, "\rDownloading Dunmarrow {}… {}%   ", version_, percent);
  std::fflush(out_);
  last_percent_ = percent;
}

}  // namespace launcher::headless
