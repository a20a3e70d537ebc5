/*
 * Carries text, paths, errors and handles between the launcher and the wide Win32 and CRT calls.
 * long_path builds the prefixed form of a path, and the entry and folder functions take only that
 * form. When a system call fails, its code is read before another call can replace it, and
 * error_from turns it into text and a category. The descriptor functions share one convention:
 * numbers 0 to 2 mean the standard streams, so files must not receive them.
 */
#include <fcntl.h>
#include <io.h>

#include <cwctype>
#include <iterator>

#include "core/win32.h"

namespace launcher::win32 {

std::wstring widen(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. With no flags set, ill-formed bytes become
  // U+FFFD instead of failing the call.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Measured first, then filled, as in widen. An unpaired surrogate comes out as U+FFFD, so this
  // direction can lose information.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size, nullptr, nullptr);
  return text;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Gives path.size() when no separator is left. A `from` past the end comes back unchanged, which
// long_path relies on when a share path stops after the server name.
std::size_t next_separator(std::wstring_view path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) ++from;
  return from;
}

std::optional<std::wstring> full_path_name(const std::wstring& given) {
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::nullopt;
    // On success n leaves out the terminating null and is below the buffer size. Otherwise it is
    // the size needed, null included, and the loop tries again with that much.
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

// The length of the root of a path in the long form, with its backslash:
// \\?\C:\, \\?\UNC\server\share\ or \\?\Volume{...}\.
std::size_t long_root_length(std::wstring_view path) {
  const bool share = path.starts_with(LR"(\\?\UNC\)");
  // 8 and 4 are the lengths of the two prefixes. The loop then passes server and share, or just
  // the drive: for \\?\C:\a the backslash after the colon is at index 6, so the root length is 7.
  std::size_t at = share ? 8 : 4;
  for (int part = 0; part < (share ? 2 : 1); ++part) {
    at = path.find(L'\\', at);
    // A root without its closing backslash is all root, so parent() finds nothing above it.
    if (at == std::wstring_view::npos) return path.size();
    ++at;
  }
  return at;
}

std::string plain_text(std::wstring_view wide) {
  // The longer prefix is tested first because the shorter one matches it too. \\?\UNC\srv\share
  // becomes \\srv\share.
  if (wide.starts_with(LR"(\\?\UNC\)")) return "\\\\" + narrow(wide.substr(8));
  if (wide.starts_with(LR"(\\?\)")) wide.remove_prefix(4);
  return narrow(wide);
}

}  // namespace

LongPath LongPath::operator/(std::wstring_view name) const {
  std::wstring joined = text_;
  // A root already ends in a backslash, and the system does not tidy up a doubled one in the long
  // form.
  if (!joined.ends_with(L'\\')) joined += L'\\';
  joined += name;
  return LongPath(std::move(joined));
}

std::optional<LongPath> LongPath::parent() const {
  const std::size_t root = long_root_length(text_);
  if (text_.size() <= root) return std::nullopt;
  const std::size_t cut = text_.rfind(L'\\');
  // For \\?\C:\a the last backslash is at 6, below the root length of 7, so the cut moves up to 7.
  // Cutting at 6 would leave \\?\C: without the backslash that makes it a root.
  return LongPath(text_.substr(0, cut == std::wstring::npos || cut < root ? root : cut));
}

LongPath long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(LR"(\\?\)") || given.starts_with(LR"(\\.\)")) return LongPath(given);

  // The absolute folder the components start from, and where they start.
  std::wstring base;
  std::size_t rest = 0;
  if (given.size() >= 2 && is_separator(given[0]) && is_separator(given[1])) {
    const std::size_t server_end = next_separator(given, 2);
    rest = next_separator(given, server_end + 1);
    base = LR"(\\)" + given.substr(2, server_end - 2) + L'\\';
    if (server_end < given.size()) base += given.substr(server_end + 1, rest - server_end - 1) + L'\\';
  } else if (given.size() >= 3 && given[1] == L':' && is_separator(given[2])) {
    base = given.substr(0, 2) + L'\\';
    rest = 3;
  } else {
    // The current folder, the current drive's root ("\x") or the drive's
    // current folder ("C:x").
    rest = given.size() >= 2 && given[1] == L':' ? 2 : !given.empty() && is_separator(given[0]) ? 1 : 0;
    std::optional<std::wstring> full = full_path_name(rest == 0 ? std::wstring(L".") : given.substr(0, rest));
    if (!full) return LongPath(given);
    base = std::move(*full);
  }

  std::wstring out = base.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + base.substr(2) : LR"(\\?\)" + base;
  // The root length is the floor for every cut below: C:\..\..\x ends as \\?\C:\x, because ".." at
  // the root removes nothing.
  const std::size_t root = long_root_length(out);
  while (out.size() > root && out.back() == L'\\') out.pop_back();
  for (std::size_t at = rest; at < given.size();) {
    const std::size_t end = next_separator(given, at);
    const std::wstring_view name(given.data() + at, end - at);
    // The system takes "." and ".." literally in the long form, so they are resolved here, purely
    // as text: a link before ".." is not followed. Empty names come from doubled or trailing
    // separators and are skipped.
    if (name == L"..") {
      const std::size_t cut = out.rfind(L'\\');
      if (out.size() > root) out.resize(cut == std::wstring::npos || cut < root ? root : cut);
    } else if (!name.empty() && name != L".") {
      if (!out.ends_with(L'\\')) out += L'\\';
      out += name;
    }
    at = end + 1;
  }
  return LongPath(std::move(out));
}

std::string path_text(const std::filesystem::path& path) { return plain_text(path.native()); }

std::string path_text(const LongPath& path) { return plain_text(path.wide()); }

bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
  // The tag has a meaning only when the reparse attribute is set, so the attribute is tested
  // first.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

EntryKind entry_kind(const WIN32_FIND_DATAW& found) {
  return EntryKind{found.dwFileAttributes, is_name_surrogate(found.dwFileAttributes, found.dwReserved0)};
}

Result<EntryKind> entry_kind(const LongPath& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return fail(last_error());
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return EntryKind{data.dwFileAttributes, false};
  // The tag comes with the entry's listing in its folder.
  WIN32_FIND_DATAW found{};
  HANDLE listing = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return EntryKind{data.dwFileAttributes, true};
  FindClose(listing);
  return entry_kind(found);
}

Status make_folders(const LongPath& path) {
  // The deepest folder is tried first, and only a missing parent makes the recursion climb. It
  // ends at a folder that can be made or exists, or at a root, which has no parent.
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    if (std::optional<LongPath> parent = path.parent()) {
      if (Status made = make_folders(*parent); !made) return made;
      if (CreateDirectoryW(path.c_str(), nullptr)) return {};
      code = GetLastError();
    }
  }
  // ERROR_ALREADY_EXISTS, or ERROR_ACCESS_DENIED for a drive's root: fine
  // when what is there is a folder.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The error reported is still the one from CreateDirectoryW, kept in `code` before this query
  // could replace it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return fail(error_from(code));
}

Error error_from(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast and the
  // LocalFree below. Inserts are ignored because no arguments are passed for placeholders in a
  // message.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring(L"unknown error");
  if (buffer != nullptr) LocalFree(buffer);
  while (!wide.empty() && (std::iswspace(wide.back()) || wide.back() == L'.')) wide.pop_back();
  // With the message's final period and line break trimmed, the number follows directly: "Access
  // is denied (os error 5)".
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
  // An empty argument needs its quotes, or it would vanish from the line.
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
    // An empty first argument has already left a pair of quotes on the line, so the separating
    // space is not missed.
    if (!line.empty()) line += L' ';
    append_quoted(line, widen_os_text(arg));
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

bool HeldFileRetry::pause_before_next(DWORD code) {
  // Growing pauses: most holds end within a few milliseconds, a scan of a
  // large file takes longer; two seconds in all, so a file that is really
  // in use (the game running) still fails soon.
  static constexpr DWORD PAUSES_MS[] = {10, 20, 40, 80, 160, 320, 640, 730};
  const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION ||
                    (held_ == Held::entry_of_emptied_folder && code == ERROR_DIR_NOT_EMPTY);
  // pauses_ counts the waits done and selects the next. The eight waits add up to 2000 ms, so
  // retry_while_held makes at most nine calls.
  if (!held || pauses_ == std::size(PAUSES_MS)) {
    SetLastError(code);
    return false;
  }
  Sleep(PAUSES_MS[pauses_++]);
  return true;
}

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
      // -1 marks a descriptor that is not open, -2 a standard one with no stream behind it.
      // Redirected streams are left as they are.
      if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
        const int null_fd = _wopen(L"NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
        // When the new descriptor is fd itself, it simply stays open. Any other number is copied
        // onto fd and then closed.
        if (null_fd >= 0 && null_fd != fd) {
          _dup2(null_fd, fd);
          _close(null_fd);
        }
      }
    }
    return true;
  }();
  (void)parked;
  // From here the descriptor owns the handle, so callers must not close the handle themselves,
  // whatever the result. Binary mode keeps line ends unchanged, and child processes do not inherit
  // the descriptor.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

}  // namespace launcher::win32
