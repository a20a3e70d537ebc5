#include <string>
#include <system_error>
#include <vector>

#include "core/win32.h"
#include "install/disk_space.h"

namespace launcher::install {
namespace {

// The volume's root as the player knows it: "D:" for a drive, the folder
// for a volume mounted in one, "\\server\share" for a share.
std::string volume_name(std::wstring volume) {
  if (volume.starts_with(L"\\\\?\\UNC\\"))
    volume = L"\\\\" + volume.substr(8);
  else if (volume.starts_with(L"\\\\?\\"))
    volume.erase(0, 4);
  while (volume.size() > 2 && volume.back() == L'\\') volume.pop_back();
  return win32::narrow(volume);
}

}  // namespace

Result<DiskSpace> disk_space(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // Windows answers for folders that exist: go up to the one that does.
  // GetVolumePathNameW follows a link or junction only where the path ends
  // in one, so the folder itself is resolved first.
  win32::LongPath long_form = win32::long_path(at);
  for (;;) {
    const DWORD attributes = GetFileAttributesW(long_form.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) break;
    auto parent = long_form.parent();
    if (!parent) return fail(win32::last_error().wrap(win32::path_text(long_form)));
    long_form = *parent;
  }
  std::wstring real = long_form.wide();
  HANDLE folder =
      CreateFileW(long_form.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < buffer.size()) real.assign(buffer.data(), n);
    CloseHandle(folder);
  }

  std::vector<wchar_t> volume(real.size() + 2);
  if (!GetVolumePathNameW(real.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return fail(win32::last_error().wrap(win32::path_text(long_form)));
  }
  ULARGE_INTEGER available{};
  // Asked of the folder itself, not the volume's root, with the trailing
  // backslash the call wants: the bytes available to this user there, which
  // quotas may make fewer than the drive's free bytes.
  if (!real.ends_with(L'\\')) real += L'\\';
  if (!GetDiskFreeSpaceExW(real.c_str(), &available, nullptr, nullptr)) {
    return fail(win32::last_error().wrap(win32::path_text(long_form)));
  }
  return DiskSpace{available.QuadPart, volume_name(volume.data())};
}

}  // namespace launcher::install
