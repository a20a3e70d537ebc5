// The launcher files a release publishes: every player's launcher updates
// itself to them, so each must be a program of its platform and report the
// launcher version the manifest announces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace release {

// The bytes of `path` once it is an ELF file (linux) or a PE file (windows) of
// at most the launcher size limit whose version is `version`: the Linux file
// is run with --launcher-version, the Windows file's version resource is read.
// Errors name the rule broken; the caller names the option.
launcher::Result<std::string> read_launcher_file(const std::filesystem::path& path, const std::string& platform,
                                                 std::uint32_t version);

}  // namespace release
