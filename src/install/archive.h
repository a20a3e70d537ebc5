// Unpacking a game release archive under strict path rules.
//
// A published archive has passed its digest check, but it still may not write
// outside the game folder, create links or devices, use names that Windows
// treats specially, or expand without bound. Every file written is flushed to
// disk and listed with its size and SHA-256 digest in the same pass, so the
// list can later be checked against the installed files without re-reading
// the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"

namespace launcher::install {

// Most entries (files and folders) one archive may hold.
inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 100'000;
// Most declared uncompressed bytes over all entries (16 GiB, inclusive).
inline constexpr std::uint64_t MAX_EXPANDED_SIZE = std::uint64_t{1} << 34;

// One regular file written from an archive.
struct FileEntry {
  std::string path;  // the archive name without trailing "/", e.g. "Dunmarrow/Dunmarrow.exe"
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const FileEntry&) const = default;
};

// Checks one archive entry name (or a path read back from a file list) and
// returns the relative path made of its components, the first being
// "Dunmarrow". The first failing rule decides the error.
Result<std::filesystem::path> check_archive_path(std::string_view name);

// Unpacks `archive` into the existing, empty folder `destination` and returns
// the regular files written, in archive order. An entry whose path differs
// from an earlier one's only in letter case is refused, as Windows would take
// both for one file or folder. `platform` picks the form:
// "windows" for ZIP, "linux" for tar.gz. Only `progress` of the reporter is
// used; the call is not cancellable. On failure the destination holds whatever
// was written so far and the caller discards it.
Result<std::vector<FileEntry>> extract_archive(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination, std::string_view platform,
                                               ProgressReporter& reporter);

}  // namespace launcher::install
