// The game archives, made so that the same folder always gives the same
// bytes: entries in name order, every entry stamped with one given time, no
// owner names, no time in the gzip header.
#pragma once

#include <ctime>
#include <filesystem>
#include <vector>

#include "core/error.h"
#include "release/game_folder.h"

namespace release {

// The time every entry carries: SOURCE_DATE_EPOCH when set (a count of
// seconds), otherwise 2000-01-01 00:00:00 UTC.
launcher::Result<std::time_t> entry_time();

// Writes the tar.gz archive to the open file `fd`.
launcher::Status write_tar_gz(const std::vector<Entry>& entries, std::time_t mtime, int fd);
// Writes the ZIP archive to `path`, which it replaces.
launcher::Status write_zip(const std::vector<Entry>& entries, std::time_t mtime, const std::filesystem::path& path);

}  // namespace release
