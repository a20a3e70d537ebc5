// What each platform gives the transient names and atomic replacement of
// atomic_file.cpp; the drawing of names and the order of the steps are shared.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/unique_fd.h"

namespace launcher::atomic_file_system {

// Bytes from the system's random source, which is always there on supported
// systems (the program ends if it is not).
void fill_random(std::span<unsigned char> bytes);
// A file that did not exist, opened for reading and writing; none when the
// name is taken. Other failures are the system's error.
Result<std::optional<UniqueFd>> create_new_file(const std::filesystem::path& path);
// Whether a folder was created; false when the name is taken.
Result<bool> create_new_folder(const std::filesystem::path& path);
// Removes the file when it can; a file that stays is left to later clean-ups.
void remove_file_quietly(const std::filesystem::path& path);
// Moves `from` over `to` in one step; on Windows the move is on disk when
// this returns, on Linux once the folder is flushed.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace launcher::atomic_file_system
