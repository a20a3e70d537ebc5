// A progress reporter that remembers every call, with a cancel switch.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/progress.h"

namespace launcher::test {

class RecordingReporter : public ProgressReporter {
 public:
  void set_phase(TaskPhase phase) override { phases.push_back(phase); }
  void progress(std::uint64_t done, std::uint64_t total) override { calls.emplace_back(done, total); }
  bool is_cancelled() const override { return cancel; }

  std::vector<TaskPhase> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  bool cancel = false;
};

}  // namespace launcher::test
