// The launcher's own file and process: where it installs itself, which file is
// running, and starting a successor that outlives this process.
#include <fmt/format.h>

#include <tuple>
#include <utility>
#include <vector>

#include "core/win32.h"
#include "system/spawn_win32.h"
#include "system/system.h"

namespace launcher::system {

std::filesystem::path installed_launcher(const std::filesystem::path& root) { return root / "DunmarrowLauncher.exe"; }

std::optional<std::filesystem::path> current_executable() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::nullopt;
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  // Resolved through the file itself, which also fails once it is gone.
  return detail::final_path(name);
}

// Windows runs any .exe the player may read: there is no mode to set.
Status make_executable(const std::filesystem::path& /*path*/) { return {}; }

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto identity = [](const std::filesystem::path& path) -> std::optional<std::tuple<DWORD, DWORD, DWORD>> {
    win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  };
  auto first = identity(a);
  return first && first == identity(b);
}

std::uint32_t process_id() { return GetCurrentProcessId(); }

Result<bool> set_running_aside(const std::filesystem::path& running, const std::filesystem::path& backup) {
  // Windows lets a running program's file be renamed, but neither deleted
  // nor replaced: it moves to its backup name, and the new file takes the
  // freed name straight after. Written through, so a power cut cannot bring
  // back an older state of the folder than the one the successor saw.
  const win32::LongPath source = win32::long_path(running);
  const win32::LongPath target = win32::long_path(backup);
  if (!win32::retry_while_held([&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH); })) {
    return fail(win32::last_error());
  }
  return false;
}

Successor::Successor(Successor&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), handle_(std::exchange(other.handle_, 0)) {}

Successor& Successor::operator=(Successor&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

Result<std::optional<GameExit>> Successor::try_wait() {
  if (handle_ == 0) return fail("no successor process");
  Result<std::optional<GameExit>> exit = detail::try_wait(handle_);
  if (exit && *exit) pid_ = -1;  // the number may now belong to another process
  return exit;
}

void Successor::end() {
  if (handle_ == 0) return;
  // The handle names this very process even if its number was reused, so
  // nothing else can be ended; it is waited for so that its files are free.
  if (TerminateProcess(win32::as_handle(handle_), 1)) (void)WaitForSingleObject(win32::as_handle(handle_), INFINITE);
  release();
}

// Windows keeps no zombie: closing the handle is all there is to let it go.
void Successor::release() noexcept {
  if (handle_ != 0) CloseHandle(win32::as_handle(std::exchange(handle_, 0)));
  pid_ = -1;
}

Result<Successor> start_detached(const std::filesystem::path& program, std::span<const std::string> args) {
  // Out of this launcher's console and process group, so the successor
  // survives it; its output goes where this launcher's goes. No other handle
  // is inherited: the successor must be able to take the instance lock once
  // this process lets go of it.
  win32::UniqueHandle input = detail::open_null_input();
  auto started = detail::start_process(program, args, {}, input.get(), GetStdHandle(STD_OUTPUT_HANDLE),
                                       GetStdHandle(STD_ERROR_HANDLE));
  if (!started) return fail(started.error().wrap(fmt::format("starting {}", win32::path_text(program))));
  return Successor(static_cast<pid_t>(started->id), reinterpret_cast<std::intptr_t>(started->process.release()));
}

}  // namespace launcher::system
