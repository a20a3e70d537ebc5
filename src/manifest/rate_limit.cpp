#include "manifest/rate_limit.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/speed_limit.h"

namespace launcher::manifest {

namespace {

// The most a quiet moment saves up: a tenth of a second's worth. Enough that
// a transfer that woke a little late loses nothing, too little for a burst
// anyone would see.
constexpr double SAVED_SECONDS = 0.1;

}  // namespace

void RateLimit::set(std::optional<std::uint64_t> bytes_per_second) { limit_.store(bytes_per_second.value_or(0)); }

std::optional<std::uint64_t> RateLimit::get() const {
  const std::uint64_t limit = limit_.load();
  if (limit == 0) return std::nullopt;
  return limit;
}

void RateLimit::refill(std::uint64_t limit, Clock::time_point now) const {
  if (counted_under_ == 0) {
    // The cap begins now, with nothing saved up from the time without one.
    tokens_ = 0;
    refilled_ = now;
  } else if (now > refilled_) {
    tokens_ += std::chrono::duration<double>(now - refilled_).count() * static_cast<double>(limit);
    refilled_ = now;
  }
  counted_under_ = limit;
  // A debt stays, in bytes, across a change of cap: a lower cap takes longer
  // to pay it back, a higher one less.
  tokens_ = std::min(tokens_, static_cast<double>(limit) * SAVED_SECONDS);
}

std::chrono::nanoseconds RateLimit::hold() const {
  const std::uint64_t limit = limit_.load();
  std::lock_guard lock(mutex_);
  if (limit == 0) {
    counted_under_ = 0;
    return std::chrono::nanoseconds(0);
  }
  refill(limit, Clock::now());
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  const double seconds = -tokens_ / static_cast<double>(limit);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 1e6) * 1e9)));
}

void RateLimit::took(std::size_t bytes) {
  const std::uint64_t limit = limit_.load();
  std::lock_guard lock(mutex_);
  if (limit == 0) {
    counted_under_ = 0;
    return;
  }
  refill(limit, Clock::now());
  tokens_ -= static_cast<double>(bytes);
}

RateLimit& download_rate_limit() {
  static RateLimit limit;
  return limit;
}

void limit_downloads(std::optional<double> mbps) {
  const std::optional<std::uint64_t> bytes = mbps ? std::optional(speed_limit_bytes_per_second(*mbps)) : std::nullopt;
  if (download_rate_limit().get() == bytes) return;
  download_rate_limit().set(bytes);
  if (mbps) {
    log::info("launcher::download", "downloads limited to {} MB/s", format_speed_limit(*mbps));
  } else {
    log::info("launcher::download", "downloads without a speed limit");
  }
}

}  // namespace launcher::manifest
