#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/utf8.h"
#include "install/archive.h"

namespace launcher::install {
namespace {

// Both quote the whole name as given, so the player and the log see which entry it was.
Error unsafe(std::string_view name) { return Error(fmt::format("unsafe archive path: {}", name)); }
Error device(std::string_view name) { return Error(fmt::format("Windows device path in archive: {}", name)); }

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (0xC2 0x80..0x9F in UTF-8).
bool has_control_character(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto c = static_cast<unsigned char>(component[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < component.size()) {
      const auto next = static_cast<unsigned char>(component[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Windows takes a name for a device when the text before its first dot,
// without the spaces that end it, is one of these in any letter case: so
// "con.txt" and "CON .txt" open the console there, and no file of that name
// can be made. COM and LPT ports are numbered 1 to 9 and, as Windows also
// counts them, by the superscripts one, two and three.
bool is_windows_device_stem(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (upper == device) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

Result<std::filesystem::path> check_archive_path(std::string_view name) {
  if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return fail(unsafe(name));
  if (name.starts_with('/')) return fail(unsafe(name));
  // Names become UTF-16 on Windows: bytes that are no text have no file name.
  if (!is_valid_utf8(name)) return fail("non-UTF-8 archive path");

  std::string_view rest = name;
  while (rest.ends_with('/')) rest.remove_suffix(1);

  std::vector<std::string_view> components;
  for (;;) {
    const std::size_t slash = rest.find('/');
    components.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  if (components.front() != "Dunmarrow") return fail("archive must contain Dunmarrow/ only");

  std::filesystem::path relative;
  for (std::string_view component : components) {
    if (component.empty() || component == "." || component == "..") return fail(unsafe(name));
    if (component.ends_with(' ') || component.ends_with('.')) return fail(unsafe(name));
    if (has_control_character(component) || component.find_first_of("<>\"|?*") != std::string_view::npos) {
      return fail(unsafe(name));
    }
    if (is_windows_device_stem(component)) return fail(device(name));
    relative /= path_from_os_string(component);
  }
  return relative;
}

}  // namespace launcher::install
