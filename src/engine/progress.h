// The engine's progress reporter: what downloads, installs and checks report
// becomes the task's bytes, speed and remaining time in the published state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/progress.h"
#include "engine/shared.h"

namespace launcher::engine {

// The arithmetic of the reporter, apart from the clock and the state so it can
// be checked with made-up instants. Speed is smoothed (factor 0.3) over samples
// at least `sample_every` apart; readings closer than `throttle` to the previous
// one are held back, except the final one (done >= total).
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Reading {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<double> speed;  // bytes per second
    std::optional<std::chrono::nanoseconds> eta;
  };

  ProgressMeter(std::chrono::nanoseconds throttle, std::chrono::nanoseconds sample_every)
      : throttle_(throttle), sample_every_(sample_every) {}

  // Forgets the speed and the last publication (a new phase starts).
  void reset();
  // The reading to publish for this report, none when it is held back.
  std::optional<Reading> report(Clock::time_point now, std::uint64_t done, std::uint64_t total);

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t done = 0;
  };
  std::chrono::nanoseconds throttle_;
  std::chrono::nanoseconds sample_every_;
  std::optional<Sample> sample_;
  std::optional<double> speed_;
  std::optional<Clock::time_point> published_;
};

// Publishes into the running task; a report with no task open is dropped.
// Used only from the worker thread.
class EngineProgress final : public ProgressReporter {
 public:
  explicit EngineProgress(Shared& shared)
      : shared_(shared), meter_(shared.config.progress_throttle, shared.config.speed_sample) {}

  void set_phase(TaskPhase phase) override;
  void progress(std::uint64_t done, std::uint64_t total) override;
  void set_download_kind(DownloadKind kind) override;
  bool is_cancelled() const override { return shared_.cancel.load() || shared_.shutting_down.load(); }

 private:
  Shared& shared_;
  ProgressMeter meter_;
};

}  // namespace launcher::engine
