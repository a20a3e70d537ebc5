// Whether the install root's drive has room for what an install or update
// writes, checked before anything is downloaded, so a full disk is found
// before the first byte rather than half-way through unpacking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "manifest/manifest.h"

namespace launcher::install {

// "Dunmarrow {version} needs {need} free on {place}; {free} is free. Free
// some space or choose another install folder."
std::string no_room_sentence(std::string_view version, std::uint64_t need, std::uint64_t free, std::string_view place);

// Fails with Error::no_room when the drive holding `root` has less than
// `need` bytes free for `version`. The version in use stays on the drive as
// the previous one while the new one is written beside it, so none of its
// room is counted as free.
Status check_room(const std::filesystem::path& root, std::string_view version, std::uint64_t need);

// What installing `manifest`'s release from its archive writes under `root`:
// the part of the archive not downloaded yet (a partial file is resumed)
// and the unpacked files, which the manifest gives or, from an older release
// tool, are taken to be as large as the archive (compressed game data
// unpacks to at least that).
std::uint64_t archive_install_need(const std::filesystem::path& root, const manifest::Manifest& manifest,
                                   const manifest::Artifact& artifact);

}  // namespace launcher::install
