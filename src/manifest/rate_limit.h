// A cap on the bytes per second that downloads receive, all of them
// together: every transfer that follows the same limit draws from one token
// bucket, so parallel chunk fetches, the game's download and the launcher's
// own share the cap rather than each having it. The cap may change at any
// moment from any thread (the settings panel, the console flow); a running
// transfer sees the change at its next look, at most 50 ms later.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace launcher::manifest {

class RateLimit {
 public:
  // None lifts the cap. A cap of 0 is no cap either.
  void set(std::optional<std::uint64_t> bytes_per_second);
  std::optional<std::uint64_t> get() const;

  // How long a transfer should hold off before it takes more bytes; zero
  // when it may go on now, always zero without a cap.
  std::chrono::nanoseconds hold() const;
  // Counts bytes a transfer took in.
  void took(std::size_t bytes);

 private:
  using Clock = std::chrono::steady_clock;
  // Brings the bucket up to `now` under the cap `limit`. Holds mutex_.
  void refill(std::uint64_t limit, Clock::time_point now) const;

  std::atomic<std::uint64_t> limit_{0};  // bytes per second, 0: no cap
  mutable std::mutex mutex_;
  // Bytes that may still be taken; below zero, a debt the cap pays back
  // before anyone reads again. Guarded by mutex_, as are the two below.
  mutable double tokens_ = 0;
  mutable Clock::time_point refilled_{};
  mutable std::uint64_t counted_under_ = 0;  // the cap tokens_ was last counted under
};

// The one limit the download client of this process follows (make_download_client).
RateLimit& download_rate_limit();

// Sets download_rate_limit() to `mbps` megabytes a second (see
// core/speed_limit.h), none lifting it, and logs the change.
void limit_downloads(std::optional<double> mbps);

}  // namespace launcher::manifest
