#include "core/atomic_file.h"
#include "core/win32.h"
#include "system/system.h"

namespace launcher::system {

Result<KeptLauncher> KeptLauncher::keep(const std::filesystem::path& backup) {
  // Shared for reading only: while it is open, nobody else can delete or
  // rename the backup, a successor's clean-up included.
  HANDLE handle = CreateFileW(win32::long_path(backup).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
  const int fd = win32::descriptor_of(handle, 0);
  if (fd < 0) return fail(Error::from_errno(EMFILE));
  return KeptLauncher(backup, UniqueFd(fd));
}

Status KeptLauncher::put_back(const std::filesystem::path& executable) {
  // Let go first: the move needs the delete access the held handle refuses.
  file_.reset();
  return replace_file(backup_, executable);
}

}  // namespace launcher::system
