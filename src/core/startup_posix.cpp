#include "core/startup.h"

namespace launcher {

// Paths are bytes here, whatever their encoding.
std::filesystem::path path_from_os_string(const std::string& text) { return std::filesystem::path(text); }

Result<std::filesystem::path> default_install_root(const EnvLookup& env) {
  // Only HOME decides the default: the launcher's configuration is the command
  // line, its own three variables and the settings file, and the usage text
  // promises ~/.local/share/dunmarrow.
  // A relative or empty HOME would put the games under whatever folder the
  // launcher was started from; it counts as unset.
  Result<std::filesystem::path> home = home_folder(env);
  if (!home) return fail(home.error());
  return *home / ".local" / "share" / "dunmarrow";
}

}  // namespace launcher
