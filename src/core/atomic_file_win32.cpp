/*
 * Wraps the Windows calls that create files and folders under names that must still be free,
 * replace and delete files, flush them to disk and draw random bytes. Failures come back as Error
 * values, with three exceptions: a taken name is an ordinary result, a failed delete is ignored,
 * and failing randomness aborts the process. Moves and deletes go through win32::retry_while_held.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "core/atomic_file.h"
#include "core/atomic_file_system.h"
#include "core/win32.h"

namespace launcher {
namespace atomic_file_system {

void fill_random(std::span<unsigned char> bytes) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::abort();
  }
}

Result<std::optional<UniqueFd>> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW makes the existence check and the creation one step, so two callers can't both get
  // the same name. Without FILE_SHARE_WRITE, opening the file again for writing, as flush_file
  // does, fails while this descriptor is open.
  HANDLE handle = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const int fd = win32::descriptor_of(handle, 0);
    if (fd < 0) return fail(Error::from_errno(EMFILE));
    return UniqueFd(fd);
  }
  const DWORD code = GetLastError();
  // A taken name gives an empty optional rather than an error, so a caller can tell it from a real
  // failure.
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return fail(win32::error_from(code));
}

Result<bool> create_new_folder(const std::filesystem::path& path) {
  if (CreateDirectoryW(win32::long_path(path).c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  // The name may be held by a file as well as a folder; true means that this call made the folder.
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return fail(win32::error_from(code));
}

void remove_file_quietly(const std::filesystem::path& path) {
  const win32::LongPath name = win32::long_path(path);
  (void)win32::retry_while_held([&] { return DeleteFileW(name.c_str()); });
}

// Write-through: the move is on disk when the call returns, so the folder
// needs no flush of its own (there is none on Windows).
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const win32::LongPath source = win32::long_path(from);
  const win32::LongPath target = win32::long_path(to);
  if (!win32::retry_while_held([&] {
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // copy, which could leave a half-written target.
        return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      })) {
    return fail(win32::last_error());
  }
  return {};
}

}  // namespace atomic_file_system

Status flush_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs write access to the file.
  win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(win32::last_error());
  if (!FlushFileBuffers(file.get())) return fail(win32::last_error());
  return {};
}

}  // namespace launcher
