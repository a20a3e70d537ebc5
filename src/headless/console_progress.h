// The console's progress reporter: plain lines on standard error, and one
// percentage line rewritten in place while a download runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/progress.h"

namespace launcher::headless {

class ConsoleProgress final : public ProgressReporter {
 public:
  // Reports for `version`; `out` is standard error outside tests.
  explicit ConsoleProgress(std::string version, std::FILE* out = stderr);

  void set_phase(TaskPhase phase) override;
  // Rewrites the line only when the integer percentage changes, so a download
  // writes at most 101 progress lines however small its reads are.
  void progress(std::uint64_t done, std::uint64_t total) override;
  // The console flow cannot be paused.
  bool is_cancelled() const override { return false; }

 private:
  std::string version_;
  std::FILE* out_;
  TaskPhase phase_ = TaskPhase::none;
  std::optional<std::uint64_t> last_percent_;
};

}  // namespace launcher::headless
