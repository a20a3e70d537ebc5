// The few calls of the release tool that each system makes its own way
// (system_posix.cpp, system_win32.cpp).
#pragma once

#include <ctime>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace release {

// Whether standard input, or standard output, is a terminal (a console on Windows).
bool stdin_is_terminal();
bool stdout_is_terminal();

// Makes the C library's multi-byte text UTF-8 where it can, so that libarchive
// can write the tar header of a name outside ASCII (in the "C" locale it
// cannot, and crashes). Windows has no such locale in its C runtime.
void use_utf8_text();

// The time `t` in UTC.
std::tm utc_time(std::time_t t);

// Marks the open file as a program (rwxr-xr-x) where the file system keeps
// such a mark; Windows keeps none.
launcher::Status make_executable(int fd);

// Writes `contents` to a new file that only its owner can read (mode 0600 on
// Linux; on Windows an access list that names the owner alone); an existing
// file is left as it is and the call fails.
launcher::Status write_new_private_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace release
