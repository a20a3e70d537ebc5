// Transient names and atomic replacement of small files (the pointer, the
// settings file): a reader sees either the old file or the new one, never a
// half-written one, even after a power loss.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace launcher {

// Six random ASCII letters and digits from the system's random source.
std::string random_name_suffix();

struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates a new file `folder`/".tmp" + six random characters, failing if the
// name exists and drawing again while it is taken (at most 65 536 times, then
// "too many temporary files exist"). Other failures are the system's error.
Result<TempFile> create_temp_file(const std::filesystem::path& folder);

// Creates a new folder `parent`/`prefix` + six random characters under the same
// drawing rule and returns its path.
Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

// Writes `contents` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, then flushes the folder so the rename itself is
// durable. The folder must exist. On a failure up to the rename the temporary
// file is removed and `target` is untouched; a failed rename reads
// "failed to persist temporary file: {}" with the system's message. A failed
// folder flush (sync_folder) is reported although `target` already holds the
// new contents: they may not survive a power loss.
Status write_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Moves the file `from` over `to` in one step: `to` names the old file or the
// new one, never nothing. On Windows the move is on disk when this returns;
// on Linux once the folder is flushed. The system's error.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the data of the existing file at `path` to disk, so a later rename
// of it never leaves an empty file behind after a power loss. The system's error.
Status flush_file(const std::filesystem::path& path);

}  // namespace launcher
