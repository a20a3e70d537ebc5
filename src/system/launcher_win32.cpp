// The launcher's own file and process: where it installs itself, which file is
// running, and starting a successor that outlives this process.
#include <fmt/format.h>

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
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  };
  auto first = identity(a);
  return first && first == identity(b);
}

Result<pid_t> start_detached(const std::filesystem::path& program, std::span<const std::string> args) {
  // Out of this launcher's console and process group, so the successor
  // survives it; its output goes where this launcher's goes. No other handle
  // is inherited: the successor must be able to take the instance lock once
  // this process lets go of it.
  win32::UniqueHandle input = detail::open_null_input();
  auto started = detail::start_process(program, args, {}, input.get(), GetStdHandle(STD_OUTPUT_HANDLE),
                                       GetStdHandle(STD_ERROR_HANDLE));
  if (!started) return fail(started.error().wrap(fmt::format("starting {}", win32::path_text(program))));
  return static_cast<pid_t>(started->id);
}

}  // namespace launcher::system
