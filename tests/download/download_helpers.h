// Helpers shared by the download tests: artifact content and a recording
// progress reporter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "core/sha256.h"
#include "manifest/manifest.h"

namespace launcher::download::test {

// Incompressible, reproducible bytes.
inline std::string random_bytes(std::size_t size, std::uint64_t seed = 7) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = gen();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>((v >> (8 * j)) & 0xff);
  }
  return out;
}

inline manifest::Artifact artifact_for(std::string_view content, std::string file = "Dunmarrow-Linux.tar.gz") {
  return manifest::Artifact{std::move(file), sha256_hex(content), content.size()};
}

// Records every call; `cancel_when` (if set) decides is_cancelled from what
// has been seen so far. Used only from the downloading thread, except
// `cancel`, which another thread may set.
class RecordingReporter final : public ProgressReporter {
 public:
  struct Progress {
    TaskPhase phase;
    std::uint64_t done;
    std::uint64_t total;
  };

  void set_phase(TaskPhase phase) override {
    phase_ = phase;
    phases.push_back(phase);
  }
  void progress(std::uint64_t done, std::uint64_t total) override {
    calls.push_back({phase_, done, total});
    if (on_progress) on_progress(calls.back());
  }
  bool is_cancelled() const override {
    if (cancel.load()) return true;
    if (cancel_when && cancel_when(*this)) cancel = true;
    return cancel.load();
  }

  std::vector<TaskPhase> phases;
  std::vector<Progress> calls;
  std::function<bool(const RecordingReporter&)> cancel_when;
  std::function<void(const Progress&)> on_progress;
  mutable std::atomic<bool> cancel{false};

 private:
  TaskPhase phase_ = TaskPhase::none;
};

}  // namespace launcher::download::test
