// SHA-256 computed on a helper thread, so that hashing a download overlaps
// with receiving it instead of holding up the next read from the connection.
// Bytes are copied into a few fixed buffers (`slots` × `slot_size`, the whole
// memory it uses), each handed to the helper once full, and hashed in order.
// Used from one thread; the helper thread lives as long as the object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"

namespace launcher::download {

class BackgroundSha256 {
 public:
  // noexcept: failing to start the helper thread ends the process, as any
  // failure to create a thread does in the launcher.
  explicit BackgroundSha256(std::size_t slots = 4, std::size_t slot_size = 1048576) noexcept;
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Queues the bytes; waits only while every buffer is still being hashed.
  void update(std::span<const std::byte> bytes);
  // Forgets everything fed so far.
  void reset();
  // Waits for the queued bytes and returns the digest as 64 lower-case
  // hexadecimal characters; the state starts over afterwards.
  std::string finish_hex();

  // Called on the helper thread after each buffer is hashed, with the
  // buffer's place in the stream since the last reset or finish. Lets the
  // owner do more work on bytes it has finished with (the download starts
  // their write-back to disk) off its own thread. Set before the first update.
  std::function<void(std::uint64_t offset, std::size_t length)> after_hashing;

 private:
  struct Slot {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };
  void run();
  // Hands the slot being filled to the helper.
  void submit();
  void drain(std::unique_lock<std::mutex>& lock);

  const std::size_t slot_size_;
  // Fed only by the helper; read or reset by the owner only once every queued
  // slot has been hashed (the mutex orders the two).
  Sha256 sha_;

  Slot* filling_ = nullptr;  // owned by the caller's thread until submitted

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;   // a ring: [head_, head_ + filled_) wait for hashing
  std::size_t head_ = 0;      // guarded by mutex_
  std::size_t filled_ = 0;    // guarded by mutex_
  std::uint64_t hashed_ = 0;  // bytes hashed since the last reset; like sha_
  bool stopping_ = false;     // guarded by mutex_
  std::thread helper_;        // last: starts once everything above exists
};

}  // namespace launcher::download
