// The launcher version a Linux launcher file reports.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace release {

// What the Linux launcher file at `path` prints for --launcher-version, run
// with no input (launcher_version_posix.cpp). A Windows release tool cannot
// run a Linux program and refuses (launcher_version_win32.cpp): the check is
// that the file itself reports the version, which no mark read from its bytes
// could prove.
launcher::Result<std::uint32_t> linux_launcher_version(const std::filesystem::path& path);

}  // namespace release
