#include "core/startup.h"

namespace launcher {

// The program runs with UTF-8 as its code page (its manifest says so), so
// arguments and environment values arrive as UTF-8; the C runtime would read
// them in the old single-byte code page.
std::filesystem::path path_from_os_string(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<std::filesystem::path> default_install_root(const EnvLookup& env) {
  auto local = env("LOCALAPPDATA");
  if (!local) return fail("LOCALAPPDATA is not set");
  return path_from_os_string(*local) / "Dunmarrow";
}

}  // namespace launcher
