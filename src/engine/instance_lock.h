// The one-launcher-per-install-root lock: an exclusive lock on the file
// root/"launcher.lock", held through its open handle. The file's content is
// never read or written and the file stays on disk; only the lock matters,
// and closing the handle (or the process ending) releases it. Deleting the
// file while a launcher holds it must not let a second launcher in.
//
// Every platform layer (instance_lock_posix.cpp, instance_lock_win32.cpp)
// must give `InstanceLock::open` (the system's error when the file cannot be
// opened or created), `try_acquire` (one attempt that never waits) and
// `unlock` (lets go of a held lock before the handle closes).
// Shared by the console flow (one attempt) and the engine's worker (which
// retries until its deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/unique_fd.h"

namespace launcher::engine {

inline constexpr std::string_view LOCK_FILE_NAME = "launcher.lock";
inline constexpr std::string_view ENGINE_LOCK_BUSY =
    "Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.";
inline constexpr std::string_view CONSOLE_LOCK_BUSY =
    "another Dunmarrow launcher is already updating; please wait and try again";

class InstanceLock {
 public:
  // Opens root/"launcher.lock" for reading and writing, creating it when
  // missing. Deleting the file while it is held does not release the lock.
  static Result<InstanceLock> open(const std::filesystem::path& root);

  // One attempt at the exclusive lock, without waiting: true once held, false
  // when another launcher holds it, the system's error for any other reason
  // (a file system that cannot lock, for one).
  Result<bool> try_acquire();
  bool held() const { return held_; }

  ~InstanceLock() { unlock(); }
  InstanceLock(InstanceLock&& other) noexcept
      : path_(std::move(other.path_)),
        folder_(std::move(other.folder_)),
        file_(std::move(other.file_)),
        held_(std::exchange(other.held_, false)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
      unlock();
      path_ = std::move(other.path_);
      folder_ = std::move(other.folder_);
      file_ = std::move(other.file_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  InstanceLock(std::filesystem::path path, UniqueFd folder, UniqueFd file)
      : path_(std::move(path)), folder_(std::move(folder)), file_(std::move(file)) {}
  // Lets go of a held lock explicitly; the handles close after it.
  void unlock() noexcept;
  std::filesystem::path path_;
  UniqueFd folder_;  // the install root, locked too where the file alone can be deleted from under the lock
  UniqueFd file_;
  bool held_ = false;
};

// The console flow's form: one attempt. Fails with CONSOLE_LOCK_BUSY when
// another launcher holds the lock; with "can't lock {path}" and the system's
// error as cause when the lock itself fails; an open failure is the system's
// error.
Result<InstanceLock> acquire_console_lock(const std::filesystem::path& root);

// The engine's form: creates root/"versions" (its error unchanged), opens the
// lock file ("can't open {path}" with the system's error as cause), then tries
// every `retry` until it holds the lock or `wait` has passed. A launcher that
// restarted itself waits longer, because its predecessor may still be closing.
// Fails with ENGINE_LOCK_BUSY after the deadline, or at the next try once
// `stop` is set; at once with "can't lock {path}" and the system's error as
// cause when the lock itself fails, which waiting does not mend.
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& root, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds retry, const std::atomic<bool>& stop);

}  // namespace launcher::engine
