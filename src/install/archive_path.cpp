#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/utf8.h"
#include "install/archive.h"

namespace launcher::install {
namespace {

Error unsafe(std::string_view name) { return Error(fmt::format("unsafe archive path: {}", name)); }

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

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows whatever
// extension follows, so "con.txt" can never be created there.
bool is_windows_device_stem(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.empty() || stem.size() > 4) return false;
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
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
    if (is_windows_device_stem(component)) return fail("Windows device path in archive");
    relative /= path_from_os_string(component);
  }
  return relative;
}

}  // namespace launcher::install
