// Starting, waiting for and finding game processes; reading the end of the game's output.
#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "core/utf8.h"
#include "core/win32.h"
#include "system/spawn_win32.h"
#include "system/system.h"

namespace launcher::system {
namespace {

constexpr std::string_view kTarget = "launcher::system";

// Whether `path` lies strictly below `folder`, comparing whole components
// without regard to case, as Windows names files.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    // The -1 lengths mean null-terminated strings, and TRUE ignores case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // With the folder C:\g\versions, C:\G\Versions\1\a.exe passes, while C:\g\versions-old\a.exe
    // stops here because "versions-old" is compared as a whole with "versions".
    if (p == path.end() || !same(*p, *f)) return false;
  }
  // A component must be left over, so the folder itself does not count as below itself.
  return p != path.end();
}

}  // namespace

std::filesystem::path game_executable(const std::filesystem::path& root, std::string_view version) {
  return root / "versions" / version / "Dunmarrow" / "Dunmarrow.exe";
}

// The source is left at -1 and 0, so its destructor closes nothing and the handle keeps a single
// owner.
GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), handle_(std::exchange(other.handle_, 0)) {}

GameProcess& GameProcess::operator=(GameProcess&& other) noexcept {
  if (this != &other) {
    if (handle_ != 0) CloseHandle(win32::as_handle(handle_));
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

// Closing the handle leaves the game running.
GameProcess::~GameProcess() {
  if (handle_ != 0) CloseHandle(win32::as_handle(handle_));
}

Result<std::optional<GameExit>> GameProcess::try_wait() {
  if (!valid()) return fail("no game process");
  Result<std::optional<GameExit>> exit = detail::try_wait(handle_);
  if (exit && *exit) pid_ = -1;  // the number may now belong to another process
  return exit;
}

Result<GameExit> GameProcess::wait() {
  if (!valid()) return fail("no game process");
  if (WaitForSingleObject(win32::as_handle(handle_), INFINITE) != WAIT_OBJECT_0) return fail(win32::last_error());
  auto exit = try_wait();
  if (!exit) return fail(exit.error());
  return **exit;
}

Status check_game_folder(const std::filesystem::path& root, std::string_view version) {
  const std::size_t length = detail::plain_full_path(game_executable(root, version).parent_path()).size();
  if (length <= detail::MAX_CURRENT_FOLDER) return {};
  return fail(fmt::format(
      "the install folder's path is too long for Windows to start the game from it: the game's folder (the install "
      "folder, then versions\\{}\\Dunmarrow) would have {} characters, and Windows allows at most {}. Choose an "
      "install folder with a shorter path",
      version, length, detail::MAX_CURRENT_FOLDER));
}

Result<GameProcess> spawn_game(const std::filesystem::path& root, std::string_view version,
                               std::span<const std::string> args) {
  // Refused before anything is touched: Windows would fail the start, or
  // give the game a current folder it cannot use.
  if (Status fits = check_game_folder(root, version); !fits) return fail(fits.error());
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::absolute(game_executable(root, version), ec);
  if (ec) exe = game_executable(root, version);

  // Emptied at every start, so a crash report shows only the last run.
  const std::filesystem::path output_path = root / "game-output.log";
  win32::UniqueHandle output(CreateFileW(win32::long_path(output_path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.valid()) return fail(win32::last_error());

  if (!exe.has_parent_path()) return fail("no game directory");

  // Both output streams are the same open file, so they share one position
  // and interleave in arrival order; standard output gets a duplicate handle.
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), output.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return fail(win32::last_error());
  }
  win32::UniqueHandle standard_output(duplicate);
  win32::UniqueHandle input = detail::open_null_input();

  auto started = detail::start_process(exe, args, exe.parent_path(), input.get(), standard_output.get(), output.get());
  if (!started) return fail(started.error().wrap(fmt::format("starting {}", win32::path_text(exe))));
  log::info(kTarget, "started Dunmarrow {} (PID {})", version, started->id);
  return GameProcess(static_cast<pid_t>(started->id), reinterpret_cast<std::intptr_t>(started->process.release()));
}

std::vector<std::filesystem::path> find_running_games(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  // Both sides of the later comparison are resolved paths, so a root reached through a junction
  // still matches. If the folder cannot be opened, the path is used as given.
  const std::filesystem::path versions = detail::final_path(root / "versions").value_or(root / "versions");

  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // A process may have ended since the snapshot or refuse access; it is skipped and the search
    // goes on.
    if (!process.valid()) continue;
    // 32768 characters hold the longest path Windows supports, so no retry with a larger buffer is
    // needed. `size` goes in as the capacity and comes back as the length without the terminator.
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
    image.resize(size);
    auto canonical = detail::final_path(image);
    if (!canonical) continue;
    // One entry per process: two running copies of the same executable give the same path twice.
    if (is_below(*canonical, versions)) found.push_back(std::move(*canonical));
  }
  return found;
}

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return {};
  LARGE_INTEGER size{};
  // Only disk files have a size to seek by; anything else is read from its current position to the
  // end and cut afterwards.
  if (GetFileType(file.get()) == FILE_TYPE_DISK && GetFileSizeEx(file.get(), &size)) {
    // Only the tail is read: a long session can leave a large output file.
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    if (length > max_bytes) {
      LARGE_INTEGER start{};
      // With 100000 bytes in the file and max_bytes at 65536, reading starts at offset 34464.
      start.QuadPart = static_cast<LONGLONG>(length - max_bytes);
      if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return {};
    }
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // A failed read discards what was already collected, so the caller gets either the whole tail
    // or nothing.
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return {};
    if (n == 0) break;
    data.append(buffer, n);
  }
  // The file may have grown since it was measured.
  if (data.size() > max_bytes) data.erase(0, data.size() - max_bytes);
  // The cut can fall inside a multi-byte character, so the text is repaired after trimming, not
  // before.
  return to_valid_utf8(data);
}

}  // namespace launcher::system
