#include <windows.h>
#include <shellapi.h>

#include "core/startup.h"
#include "core/utf8.h"
#include "core/win32.h"

namespace launcher {

// The manifest makes UTF-8 the code page only from Windows 10 1903 on; before
// that the C runtime's narrow environment and arguments are in the old
// single-byte code page, which cannot hold every name. So both are read in
// UTF-16, as the system keeps them.
EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      // 0 is also the length of an empty value, told apart by the error.
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      if (n < value.size()) {
        value.resize(n);
        return win32::narrow_os_text(value);
      }
      value.resize(n);  // the size it needs, its terminating null included
    }
  };
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow_os_text(wide[i]));
  LocalFree(wide);
  return args;
}

Result<std::filesystem::path> default_install_root(const EnvLookup& env) {
  auto local = env("LOCALAPPDATA");
  if (!local) return fail("LOCALAPPDATA is not set");
  return path_from_os_string(*local) / "Dunmarrow";
}

}  // namespace launcher
