#include "core/utf8.h"

namespace launcher {

// Paths are bytes here, whatever their encoding.
std::filesystem::path path_from_os_string(std::string_view text) { return std::filesystem::path(text); }

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return is_valid_utf8(bytes) ? bytes : to_valid_utf8(bytes);
}

}  // namespace launcher
