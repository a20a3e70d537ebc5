/*
 * Implements the same descriptor owner and file calls on Win32. Callers hold C runtime
 * descriptors, while writing and flushing go through the handle behind each one. Reading a whole
 * file uses a handle of its own and involves no descriptor. Failures carry the system's last
 * error, taken before another call can change it.
 */
#include <io.h>

#include <climits>

#include "core/unique_fd.h"
#include "core/win32.h"

namespace launcher {

// Closing the descriptor also closes the handle it wraps, so that handle must not be closed
// separately.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

Status write_all(int fd, const void* data, std::size_t size) {
  HANDLE handle = win32::handle_of(fd);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return fail(win32::error_from(ERROR_INVALID_HANDLE));
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so large buffers go out in pieces of at most 1 GiB; 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!WriteFile(handle, p, chunk, &written, nullptr)) return fail(win32::last_error());
    p += written;
    size -= written;
  }
  return {};
}

Status sync_file(int fd) {
  if (!FlushFileBuffers(win32::handle_of(fd))) return fail(win32::last_error());
  return {};
}

// NTFS journals its folder entries, and the renames that matter are made with
// MOVEFILE_WRITE_THROUGH; Windows offers no flush for a folder itself.
Status sync_folder(const std::filesystem::path& /*folder*/) { return {}; }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Sharing all three kinds of access lets others write, rename or delete the file while it is
  // being read.
  win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(win32::last_error());
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return fail(win32::last_error());
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

UniqueFd open_for_appending(const std::filesystem::path& path) {
  // FILE_APPEND_DATA alone makes every write land at the end, as O_APPEND does.
  HANDLE handle = CreateFileW(win32::long_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null.
  if (handle == INVALID_HANDLE_VALUE) return UniqueFd();
  return UniqueFd(win32::descriptor_of(handle, 0));
}

}  // namespace launcher
