// The console's progress reporter: plain lines on standard error, and one
// percentage line rewritten in place while a download runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/progress.h"
#include "engine/progress.h"

namespace launcher::headless {

class ConsoleProgress final : public ProgressReporter {
 public:
  using Clock = engine::ProgressMeter::Clock;
  // Reports for `version`; `out` is standard error outside tests, `now` the
  // steady clock.
  explicit ConsoleProgress(std::string version, std::FILE* out = stderr,
                           std::function<Clock::time_point()> now = Clock::now);

  void set_phase(TaskPhase phase) override;
  // Rewrites the line only when the integer percentage changes, so a download
  // writes at most 101 progress lines however small its reads are.
  // A download of changes says how many bytes it fetches, with the speed
  // and the time left once known: "Downloading 3.2 MB of changes… 45%  ·
  // 1.1 MB/s  ·  3 s left".
  void progress(std::uint64_t done, std::uint64_t total) override;
  void set_download_kind(DownloadKind kind) override;
  // The console flow cannot be paused.
  bool is_cancelled() const override { return false; }

 private:
  std::string version_;
  std::FILE* out_;
  std::function<Clock::time_point()> now_;
  TaskPhase phase_ = TaskPhase::none;
  DownloadKind download_ = DownloadKind::archive;
  std::optional<std::uint64_t> last_percent_;
  engine::ProgressMeter meter_;
};

}  // namespace launcher::headless
