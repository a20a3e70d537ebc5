// Helpers for the Windows platform layer alone (the *_win32.cpp files): text
// is UTF-8 inside the launcher and UTF-16 at every Windows call, and paths
// reach Windows in their long form so that names past 260 characters work.
#pragma once

#include <windows.h>

#include <filesystem>
#include <span>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace launcher::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The absolute, normalised path with the \\?\ prefix (\\?\UNC\ for shares),
// which lifts the 260-character limit of the file calls.
std::wstring long_path(const std::filesystem::path& path);
// A path as UTF-8 text, without any \\?\ prefix, for messages and logs.
std::string path_text(const std::filesystem::path& path);

// The system's error `code` with its own wording and the kind callers react to.
Error error_from(DWORD code);
// GetLastError() as an error.
Error last_error();

// `args` as one command-line text that gives them back one by one under the
// usual Windows rules (CommandLineToArgvW and the C runtime's own): what
// follows the program in a command line or a shortcut.
std::wstring argument_line(std::span<const std::string> args);
// The same for a whole command line, the program first.
std::wstring command_line(const std::filesystem::path& program, std::span<const std::string> args);

// The Windows handle behind a CRT descriptor; the standard streams come from
// GetStdHandle, because a console attached after start-up is not behind the
// CRT's descriptors 0 to 2.
HANDLE handle_of(int fd);

// An owned kernel handle, closed with the object.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

// Wraps an open file handle into a CRT descriptor that owns it; -1 (and the
// handle closed) when the CRT has no descriptor left.
int descriptor_of(HANDLE handle, int flags);

}  // namespace launcher::win32
