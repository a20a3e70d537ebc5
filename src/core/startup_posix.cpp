#include <cstdlib>

#include "core/startup.h"

namespace launcher {

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> process_arguments(int argc, char** argv) { return {argv, argv + argc}; }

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
