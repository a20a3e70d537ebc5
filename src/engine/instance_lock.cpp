#include <fmt/format.h>

#include <thread>

#include "core/utf8.h"
#include "engine/instance_lock.h"
#include "install/files.h"

namespace launcher::engine {

namespace {

// A lock that failed for another reason than another launcher holding it:
// the player hears what failed, not that a launcher is open.
Error lock_failed(const std::filesystem::path& root, Error cause) {
  return std::move(cause).wrap(fmt::format("can't lock {}", path_text(root / LOCK_FILE_NAME)));
}

}  // namespace

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& root, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds retry, const std::atomic<bool>& stop) {
  if (Status made = install::make_folders(root / "versions"); !made) return fail(made.error());
  Result<InstanceLock> lock = InstanceLock::open(root);
  if (!lock) return fail(lock.error().wrap(fmt::format("can't open {}", path_text(root / LOCK_FILE_NAME))));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Another launcher may be a moment away from closing, so a conflict is
    // tried again; an error is not.
    Result<bool> acquired = lock->try_acquire();
    if (!acquired) return fail(lock_failed(root, std::move(acquired.error())));
    if (*acquired) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline || stop.load()) return fail(std::string(ENGINE_LOCK_BUSY));
    std::this_thread::sleep_for(retry);
  }
}

Result<InstanceLock> acquire_console_lock(const std::filesystem::path& root) {
  Result<InstanceLock> lock = InstanceLock::open(root);
  if (!lock) return fail(lock.error());
  Result<bool> acquired = lock->try_acquire();
  if (!acquired) return fail(lock_failed(root, std::move(acquired.error())));
  if (!*acquired) return fail(std::string(CONSOLE_LOCK_BUSY));
  return std::move(*lock);
}

}  // namespace launcher::engine
