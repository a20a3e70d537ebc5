// The free space of the drive a folder lives on, as the player knows that
// drive. A platform layer (disk_space_posix.cpp, disk_space_win32.cpp) gives
// it; a failure is the system's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace launcher::install {

struct DiskSpace {
  std::uint64_t free = 0;  // bytes this process may still write there
  std::string place;       // where the drive is: its mount point ("/home") or its volume ("D:")
};

// The space of the file system that holds `path`, following links. A path
// that does not exist yet (a first install) is judged by its nearest existing
// parent, where its folders will be made.
Result<DiskSpace> disk_space(const std::filesystem::path& path);

}  // namespace launcher::install
