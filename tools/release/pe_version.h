// The file version of a Windows program, read from the VS_VERSIONINFO
// resource in its PE resource section, without running it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace release {

// Whether `bytes` start like a PE file: an MZ header whose e_lfanew points at "PE\0\0".
bool is_pe_file(std::string_view bytes);
// The four parts of the fixed file version (FILEVERSION a, b, c, d), or
// "not a PE file", "no version resource" or "damaged version resource".
launcher::Result<std::array<std::uint16_t, 4>> pe_file_version(std::string_view bytes);

}  // namespace release
