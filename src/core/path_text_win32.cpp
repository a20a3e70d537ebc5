#include "core/utf8.h"
#include "core/win32.h"

namespace launcher {

std::filesystem::path path_from_os_string(std::string_view text) {
  return std::filesystem::path(win32::widen_os_text(text));
}

// An unpaired surrogate becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace launcher
