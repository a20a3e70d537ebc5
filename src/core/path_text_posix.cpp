/*
 * Turns a path into text, repairing only bytes that are invalid UTF-8.
 */
#include "core/utf8.h"

namespace launcher {

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return is_valid_utf8(bytes) ? bytes : to_valid_utf8(bytes);
}

}  // namespace launcher
