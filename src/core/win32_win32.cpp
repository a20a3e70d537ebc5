#include <fcntl.h>
#include <io.h>

#include <cwctype>

#include "core/win32.h"

namespace launcher::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(LR"(\\?\)")) return given;
  // GetFullPathNameW resolves "." and "..", which the \\?\ form no longer does.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(LR"(\\.\)")) return full;  // devices such as CONOUT$ or NUL
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::string path_text(const std::filesystem::path& path) {
  std::wstring_view wide = path.native();
  if (wide.starts_with(LR"(\\?\UNC\)")) return "\\\\" + narrow(wide.substr(8));
  if (wide.starts_with(LR"(\\?\)")) wide.remove_prefix(4);
  return narrow(wide);
}

Error error_from(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring(L"unknown error");
  if (buffer != nullptr) LocalFree(buffer);
  while (!wide.empty() && (std::iswspace(wide.back()) || wide.back() == L'.')) wide.pop_back();
  std::string text = narrow(wide) + " (os error " + std::to_string(code) + ")";
  IoCategory category = IoCategory::other;
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      category = IoCategory::storage_full;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
      category = IoCategory::permission_denied;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      category = IoCategory::not_found;
      break;
    default:
      break;
  }
  return Error::io(std::move(text), category);
}

namespace {

void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the
    // quote itself is escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

}  // namespace

std::wstring argument_line(std::span<const std::string> args) {
  std::wstring line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += L' ';
    append_quoted(line, widen(arg));
  }
  return line;
}

std::wstring command_line(const std::filesystem::path& program, std::span<const std::string> args) {
  std::wstring line;
  append_quoted(line, program.native());
  if (!args.empty()) line += L' ' + argument_line(args);
  return line;
}

Error last_error() { return error_from(GetLastError()); }

HANDLE handle_of(int fd) {
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  }
}

int descriptor_of(HANDLE handle, int flags) {
  // A GUI-subsystem process starts with descriptors 0 to 2 free, and the CRT
  // would hand them out for files; handle_of reads those numbers as the
  // standard streams. Parking the null device on them once keeps them taken.
  static const bool parked = [] {
    for (int fd = 0; fd < 3; ++fd) {
      if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
        const int null_fd = _wopen(L"NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
        if (null_fd >= 0 && null_fd != fd) {
          _dup2(null_fd, fd);
          _close(null_fd);
        }
      }
    }
    return true;
  }();
  (void)parked;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

}  // namespace launcher::win32
