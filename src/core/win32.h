// Helpers for the Windows platform layer alone (the *_win32.cpp files): text
// is UTF-8 inside the launcher and UTF-16 at every Windows call, and paths
// reach Windows in their long form so that names past 260 characters work.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace launcher::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path in the long form, \\?\C:\... or \\?\UNC\server\share\..., which
// lifts the 260-character limit of the wide file calls and reaches the file
// system with every name as it is. Only the Win32 calls take it: the C
// runtime's stat, which std::filesystem uses on every component, refuses any
// path holding '?' on Windows (Wine's does not). It converts neither to nor
// from std::filesystem::path, so the compiler refuses handing one over.
class LongPath {
 public:
  const wchar_t* c_str() const { return text_.c_str(); }
  const std::wstring& wide() const { return text_; }
  // The path with one more component, taken as it is.
  LongPath operator/(std::wstring_view name) const;
  // The folder that holds it; none for a drive or share root.
  std::optional<LongPath> parent() const;

 private:
  friend LongPath long_path(const std::filesystem::path& path);
  explicit LongPath(std::wstring text) : text_(std::move(text)) {}
  std::wstring text_;
};

// The absolute path in the long form (a path already in it stays as it is).
// Only the start is resolved by the system: the drive or share, or the
// current folder of a relative path. The components are then appended as
// they are, "." and ".." resolved, so that a last component such as CON or
// "nul .txt" names a file in its folder: GetFullPathNameW on the whole path
// would turn it into the device \\.\CON. Callers pass roots that are already
// absolute and normalised (std::filesystem::absolute or canonical).
LongPath long_path(const std::filesystem::path& path);
// A path as UTF-8 text, without any \\?\ prefix, for messages and logs.
std::string path_text(const std::filesystem::path& path);
std::string path_text(const LongPath& path);

// Whether a directory entry with these attributes and reparse tag stands for
// another name (a symbolic link, a junction or a mount point), which is never
// followed. Other reparse points are the entry itself with its data kept
// elsewhere, such as cloud placeholders (OneDrive) and deduplicated files:
// a folder of that kind is a real folder.
bool is_name_surrogate(DWORD attributes, DWORD reparse_tag);

// What a directory entry is, without following it.
struct EntryKind {
  DWORD attributes = 0;
  // Whether it stands for another name; a reparse point whose tag cannot be
  // read counts as one, so that nothing behind it is touched.
  bool link = false;
  bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool real_folder() const { return folder() && !link; }
};
// The entry at `path`, or the system's error (ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when nothing is there).
Result<EntryKind> entry_kind(const LongPath& path);
// The entry found by a listing (FindFirstFileExW / FindNextFileW).
EntryKind entry_kind(const WIN32_FIND_DATAW& found);
// Creates the folder and any missing parents with CreateDirectoryW; a folder
// that exists already, or is made meanwhile by someone else, is fine.
Status make_folders(const LongPath& path);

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

// Which failures retry_while_held waits out.
enum class Held {
  // A sharing violation or access denied: the file (or one in the folder)
  // is open without delete sharing.
  file,
  // Those, and "not empty" from removing a folder whose entries were all
  // just deleted: before Windows 10 1903, a file deleted while another
  // program has it open with delete sharing keeps its name until closed.
  entry_of_emptied_folder,
};

// The pauses of retry_while_held, about two seconds in all.
class HeldFileRetry {
 public:
  explicit HeldFileRetry(Held held) : held_(held) {}
  // Waits before the next try when `code` says another program has the file
  // open and time is left, and says so; otherwise false, with `code` left as
  // the last error.
  bool pause_before_next(DWORD code);

 private:
  Held held_;
  std::size_t pauses_ = 0;
};

// Runs `call`, a Win32 call that returns zero and sets the last error when it
// fails, again while the failure says another program has the file open.
// Antivirus, the search indexer and error reporting open new files for a
// moment without delete sharing, and until they let go a rename, replace or
// delete of that file (or of a folder holding it) fails with a sharing
// violation or access denied. The last failure stays in GetLastError().
template <typename Call>
bool retry_while_held(Call&& call, Held held = Held::file) {
  for (HeldFileRetry retry(held);;) {
    if (call()) return true;
    if (!retry.pause_before_next(GetLastError())) return false;
  }
}

// The Windows handle behind a CRT descriptor; the standard streams come from
// GetStdHandle, because a console attached after start-up is not behind the
// CRT's descriptors 0 to 2.
HANDLE handle_of(int fd);

// A handle kept as a number by the types every platform shares (the game
// and successor processes, the partial download file).
inline HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Text the system gives in UTF-16 (the command line, the environment) in the
// launcher's narrow form: UTF-8, except that an unpaired surrogate, which
// Windows allows in names, keeps its own three bytes. Such text is then no
// UTF-8 (it never spells an option), and widen_os_text gives the very same
// UTF-16 back, so a path or a game argument passes through unchanged.
std::string narrow_os_text(std::wstring_view utf16);
// The inverse: UTF-8 and the surrogates narrow_os_text kept; any other
// ill-formed byte becomes U+FFFD, so it never fails.
std::wstring widen_os_text(std::string_view text);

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
