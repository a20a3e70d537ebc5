#include "core/win32.h"
#include "engine/instance_lock.h"

namespace launcher::engine {

Result<InstanceLock> InstanceLock::open(const std::filesystem::path& root) {
  std::filesystem::path path = root / LOCK_FILE_NAME;
  // Shared for reading and writing, not for delete: a file shared for delete
  // can be renamed while it is held, and since Windows 10 1903 deleting it
  // frees its name at once, so a second launcher would make and lock a fresh
  // file of that name. Without it both fail with a sharing violation, and the
  // name stays this file's for as long as a launcher has it open.
  HANDLE handle = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
  const int fd = win32::descriptor_of(handle, 0);
  if (fd < 0) return fail(Error::from_errno(EMFILE));
  // The file keeps its name while a handle is open, so the file's own lock
  // suffices: no folder lock.
  return InstanceLock(std::move(path), UniqueFd(), UniqueFd(fd));
}

Result<bool> InstanceLock::try_acquire() {
  if (held_) return true;
  // The lock covers every byte the file could ever have. A byte-range lock
  // belongs to the handle: a second handle in this process conflicts too, as
  // another launcher's would.
  OVERLAPPED from_start{};
  if (LockFileEx(win32::handle_of(file_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &from_start)) {
    held_ = true;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return false;
  return fail(win32::error_from(code));
}

void InstanceLock::unlock() noexcept {
  if (!held_) return;
  held_ = false;
  // Windows frees the locks of a closed handle only when it gets to it, so a
  // successor could find the lock still taken for a while after the close.
  OVERLAPPED from_start{};
  if (file_.valid()) (void)UnlockFileEx(win32::handle_of(file_.get()), 0, MAXDWORD, MAXDWORD, &from_start);
}

}  // namespace launcher::engine
