// The SHA-256 and size of a file, as the manifest lists them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace release {

struct FileHash {
  std::string sha256;  // lower-case hexadecimal
  std::uint64_t size = 0;
};

// Reads the whole file; stops with "interrupted by …" once an interruption
// arrives. The error names no file: the caller does.
launcher::Result<FileHash> hash_file(const std::filesystem::path& path);

}  // namespace release
