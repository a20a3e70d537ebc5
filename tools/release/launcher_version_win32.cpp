/*
 * Fails for every path without opening it, which makes read_launcher_file refuse every Linux
 * launcher on Windows.
 */
#include "release/launcher_version.h"

namespace release {

launcher::Result<std::uint32_t> linux_launcher_version(const std::filesystem::path& /*path*/) {
  return launcher::fail(
      "its version is checked by running it with --launcher-version, and Windows cannot run a Linux program; "
      "publish the Linux launcher file with the Linux release tool (a later run keeps it)");
}

}  // namespace release
