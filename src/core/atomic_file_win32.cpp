#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "core/atomic_file.h"
#include "core/win32.h"

namespace launcher {
namespace {

constexpr int kMaxNameDraws = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Error too_many_temporary_files() { return Error("too many temporary files exist"); }

}  // namespace

std::string random_name_suffix() {
  unsigned char bytes[6];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::abort();  // the system's random source is always there on supported systems
  }
  std::string name;
  for (unsigned char b : bytes) {
    // 62 symbols: the tiny modulo bias does not matter for collision avoidance.
    name.push_back(kNameAlphabet[b % kNameAlphabet.size()]);
  }
  return name;
}

Result<TempFile> create_temp_file(const std::filesystem::path& folder) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path = folder / (".tmp" + random_name_suffix());
    HANDLE handle = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      const int fd = win32::descriptor_of(handle, 0);
      if (fd < 0) return fail(Error::from_errno(EMFILE));
      return TempFile{std::move(path), UniqueFd(fd)};
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return fail(win32::error_from(code));
  }
  return fail(too_many_temporary_files());
}

Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path = parent / (std::string(prefix) + random_name_suffix());
    if (CreateDirectoryW(win32::long_path(path).c_str(), nullptr)) return path;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return fail(win32::error_from(code));
  }
  return fail(too_many_temporary_files());
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  auto temp = create_temp_file(folder);
  if (!temp) return fail(temp.error());

  auto discard = [&](Error error) -> Status {
    temp->fd.reset();
    DeleteFileW(win32::long_path(temp->path).c_str());
    return fail(std::move(error));
  };
  if (auto s = write_all(temp->fd.get(), contents); !s) return discard(s.error());
  if (auto s = sync_file(temp->fd.get()); !s) return discard(s.error());
  temp->fd.reset();
  // Write-through: the move is on disk when the call returns.
  if (!MoveFileExW(win32::long_path(temp->path).c_str(), win32::long_path(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error cause = win32::last_error();
    return discard(Error::io("failed to persist temporary file: " + cause.message(), cause.io_category()));
  }
  return {};
}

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
