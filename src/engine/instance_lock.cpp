/*
 * Takes the launcher lock of an install root, either by retrying until a deadline or in a single
 * attempt. Both forms open the lock first and hand it to the caller only after `try_acquire`
 * reports true.
 */
#include <fmt/format.h>

#include <thread>

#include "core/utf8.h"
#include "engine/instance_lock.h"
#include "install/files.h"

namespace launcher::engine {

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& root, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds retry, const std::atomic<bool>& stop) {
  if (Status made = install::make_folders(root / "versions"); !made) return fail(made.error());
  Result<InstanceLock> lock = InstanceLock::open(root);
  if (!lock) return fail(lock.error().wrap(fmt::format("can't open {}", path_text(root / LOCK_FILE_NAME))));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // A failed attempt of any kind is worth repeating: the other launcher may
    // be a moment away from closing.
    Result<bool> acquired = lock->try_acquire();
    if (acquired && *acquired) return std::move(*lock);
    // Tested after the attempt, so even a zero `wait` or a set `stop` gets one try. With a wait of
    // 1000 ms and a retry of 300 ms, tries fall at about 0, 300, 600, 900 and 1200 ms.
    if (std::chrono::steady_clock::now() >= deadline || stop.load()) return fail(std::string(ENGINE_LOCK_BUSY));
    std::this_thread::sleep_for(retry);
  }
}

Result<InstanceLock> acquire_console_lock(const std::filesystem::path& root) {
  Result<InstanceLock> lock = InstanceLock::open(root);
  if (!lock) return fail(lock.error());
  Result<bool> acquired = lock->try_acquire();
  if (!acquired) return fail(Error(std::string(CONSOLE_LOCK_BUSY)).with_cause(acquired.error()));
  if (!*acquired) return fail(std::string(CONSOLE_LOCK_BUSY));
  return std::move(*lock);
}

}  // namespace launcher::engine
