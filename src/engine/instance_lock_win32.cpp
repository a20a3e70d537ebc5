#include "core/win32.h"
#include "engine/instance_lock.h"

namespace launcher::engine {

Result<InstanceLock> InstanceLock::open(const std::filesystem::path& root) {
  std::filesystem::path path = root / LOCK_FILE_NAME;
  // Full sharing, delete included: deleting launcher.lock while it is held
  // neither fails nor breaks the lock, which lives on the open handle.
  HANDLE handle = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
  const int fd = win32::descriptor_of(handle, 0);
  if (fd < 0) return fail(Error::from_errno(EMFILE));
  // A file shared for delete keeps its name while a handle is open (it is only
  // marked for deletion), so the file's own lock suffices: no folder lock.
  return InstanceLock(std::move(path), UniqueFd(), UniqueFd(fd));
}

Result<bool> InstanceLock::try_acquire() {
  if (held_) return true;
  // The lock covers every byte the file could ever have. A byte-range lock
  // belongs to the handle: a second handle in this process conflicts too, as
  // another launcher's would.
  OVERLAPPED from_start{};
  if (LockFileEx(win32::handle_of(file_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &from_start)) {
    held_ = true;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return false;
  return fail(win32::error_from(code));
}

}  // namespace launcher::engine
