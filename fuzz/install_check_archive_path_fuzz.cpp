// Any bytes as an archive entry name: never crashes, and an accepted name
// always stays inside the game folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "install/archive.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  auto path = launcher::install::check_archive_path(name);
  if (!path) {
    const std::string& m = path.error().message();
    require(m == "archive must contain Dunmarrow/ only" || m == "non-UTF-8 archive path" ||
            m == "Windows device path in archive: " + std::string(name) ||
            m == "unsafe archive path: " + std::string(name));
    return 0;
  }
  require(path->is_relative() && !path->has_root_name() && !path->has_root_directory());
  bool first = true;
  for (const auto& part : *path) {
    const std::string s = part.string();
    if (first) require(s == "Dunmarrow");
    first = false;
    require(!s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos);
    require(s.find_first_of(std::string_view(":\\\0<>\"|?*", 9)) == std::string::npos);
    require(s.back() != '.' && s.back() != ' ');
  }
  require(!first);
  // The accepted path names the same components as the name, minus trailing slashes.
  std::string_view trimmed = name;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  require(path->generic_string() == trimmed);
  return 0;
}
