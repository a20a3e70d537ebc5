#include "core/utf8.h"
#include "settings/platform_paths.h"

namespace launcher::settings {

std::string_view full_path_example() { return "/home/you/Games/Dunmarrow"; }

// POSIX paths are bytes; they are text only when those bytes are valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace launcher::settings
