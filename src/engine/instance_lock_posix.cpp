#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "engine/instance_lock.h"

namespace launcher::engine {

Result<InstanceLock> InstanceLock::open(const std::filesystem::path& root) {
  std::filesystem::path path = root / LOCK_FILE_NAME;
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return fail(Error::from_errno(errno));
  return InstanceLock(std::move(file));
}

Result<bool> InstanceLock::try_acquire() {
  if (held_) return true;
  // flock belongs to the open file, not the process: a second open of the same
  // file in this process conflicts too, as another launcher's would.
  int rc = 0;
  do {
    rc = ::flock(file_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    held_ = true;
    return true;
  }
  if (errno == EWOULDBLOCK) return false;
  return fail(Error::from_errno(errno));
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
