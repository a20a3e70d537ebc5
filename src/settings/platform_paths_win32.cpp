#include "settings/platform_paths.h"

namespace launcher::settings {

std::string_view full_path_example() { return "C:\\Games\\Dunmarrow"; }

// Windows paths are UTF-16; they are text unless they hold an unpaired surrogate.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  for (std::size_t i = 0; i < path.native().size(); ++i) {
    const wchar_t c = path.native()[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      const wchar_t next = i + 1 < path.native().size() ? path.native()[i + 1] : 0;
      if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace launcher::settings
