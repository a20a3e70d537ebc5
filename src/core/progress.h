// The progress sink handed to downloads, extraction, installation,
// verification and self-update. Called only from the thread doing the work.
#pragma once

#include <cstdint>

namespace launcher {

enum class TaskPhase : std::uint8_t {
  none = 0,
  downloading = 1,
  verifying = 2,
  installing = 3,
  removing = 4,
  starting = 5,  // restarting, for the launcher
};

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void set_phase(TaskPhase phase) = 0;
  virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
  // Whether the work should stop at its next check.
  virtual bool is_cancelled() const = 0;
};

}  // namespace launcher
