// The one-launcher-per-install-root lock: an exclusive lock on the file
// root/"launcher.lock", held through its open handle. The file's content is
// never read or written and the file stays on disk; only the lock matters,
// and closing the handle (or the process ending) releases it. Deleting the
// file while a launcher holds it must not let a second launcher in.
//
// Every platform layer (instance_lock_posix.cpp, later instance_lock_win32.cpp)
// must give `InstanceLock::open` (the system's error when the file cannot be
// opened or created) and `try_acquire` (one attempt that never waits).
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
  // when another launcher holds it, an error for any other reason.
  Result<bool> try_acquire();
  bool held() const { return held_; }

 private:
  InstanceLock(std::filesystem::path path, UniqueFd folder, UniqueFd file)
      : path_(std::move(path)), folder_(std::move(folder)), file_(std::move(file)) {}
  std::filesystem::path path_;
  UniqueFd folder_;  // the install root, locked too where the file alone can be deleted from under the lock
  UniqueFd file_;
  bool held_ = false;
};

// The console flow's form: one attempt. Fails with CONSOLE_LOCK_BUSY, whose
// cause is the system's reason when it is anything but a plain conflict; an
// open failure is the system's error.
Result<InstanceLock> acquire_console_lock(const std::filesystem::path& root);

// The engine's form: creates root/"versions" (its error unchanged), opens the
// lock file ("can't open {path}" with the system's error as cause), then tries
// every `retry` until it holds the lock or `wait` has passed. A launcher that
// restarted itself waits longer, because its predecessor may still be closing.
// Fails with ENGINE_LOCK_BUSY after the deadline, or at the next try once
// `stop` is set.
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& root, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds retry, const std::atomic<bool>& stop);

}  // namespace launcher::engine
