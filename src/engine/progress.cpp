/*
 * Turns raw byte counts into throttled readings with a smoothed speed and remaining time, and
 * writes them into the open task. EngineProgress passes each count with the current time to its
 * ProgressMeter and publishes only when a reading comes back. A phase change clears both the meter
 * and the task's figures.
 */
#include "engine/progress.h"

#include <algorithm>

namespace launcher::engine {

void ProgressMeter::reset() {
  sample_.reset();
  speed_.reset();
  published_.reset();
}

std::optional<ProgressMeter::Reading> ProgressMeter::report(Clock::time_point now, std::uint64_t done,
                                                            std::uint64_t total) {
  // A restart replaces the sample but keeps the speed; otherwise the unsigned subtraction below
  // would wrap.
  if (!sample_ || done < sample_->done) {
    // First report, or the work started over (a download restarting from 0).
    sample_ = Sample{now, done};
  } else if (now - sample_->at >= sample_every_) {
    const double seconds = std::chrono::duration<double>(now - sample_->at).count();
    double rate = static_cast<double>(done - sample_->done) / seconds;
    // With a speed of 100 and a new rate of 200, the result is 130.
    if (speed_) rate = *speed_ + 0.3 * (rate - *speed_);
    speed_ = rate;
    sample_ = Sample{now, done};
  }

  // A held-back report has still updated the sample and speed above.
  if (published_ && now - *published_ < throttle_ && done < total) return std::nullopt;
  published_ = now;

  Reading reading{done, total, speed_, std::nullopt};
  // At one byte per second or less, no remaining time is given.
  if (speed_ && *speed_ > 1.0) {
    const double left = static_cast<double>(total > done ? total - done : 0);
    // Capped far below what nanoseconds can hold, so a crawl cannot overflow it.
    constexpr double kLongest = 1e9;
    const double seconds = std::min(left / *speed_, kLongest);
    reading.eta = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  }
  return reading;
}

void EngineProgress::set_phase(TaskPhase phase) {
  // Without this, the throttle could hold back the new phase's first report.
  meter_.reset();
  shared_.publish([&](EngineState& s) {
    if (!s.task) return;
    s.task->phase = phase;
    s.task->done = 0;
    s.task->total = 0;
    s.task->speed.reset();
    s.task->eta.reset();
    s.task->download = DownloadKind::archive;
  });
}

void EngineProgress::set_download_kind(DownloadKind kind) {
  shared_.publish([&](EngineState& s) {
    if (s.task) s.task->download = kind;
  });
}

void EngineProgress::progress(std::uint64_t done, std::uint64_t total) {
  std::optional<ProgressMeter::Reading> reading = meter_.report(ProgressMeter::Clock::now(), done, total);
  if (!reading) return;
  shared_.publish([&](EngineState& s) {
    if (!s.task) return;
    s.task->done = reading->done;
    s.task->total = reading->total;
    s.task->speed = reading->speed;
    s.task->eta = reading->eta;
  });
}

}  // namespace launcher::engine
