// The release description published as manifest.json, and its validation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_config.h"
#include "core/error.h"

namespace launcher::manifest {

// The running build's platform key: "windows" or "linux".
inline constexpr std::string_view CURRENT_PLATFORM = BUILD_PLATFORM;

// The largest game archive and launcher file a manifest may announce (inclusive).
inline constexpr std::uint64_t ARCHIVE_MAX_BYTES = 4294967296ULL;
inline constexpr std::uint64_t LAUNCHER_MAX_BYTES = 67108864ULL;

// A document beside the manifest that a signed manifest vouches for: its
// SHA-256 digest (64 hex digits, either case) and length in bytes.
struct DocumentDigest {
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const DocumentDigest&) const = default;
};

// A file on the download server: its name, SHA-256 digest (64 hex digits,
// either case) and length in bytes.
struct Artifact {
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Artifact&) const = default;
};

struct Manifest {
  std::uint32_t schema = 1;
  std::string version;
  std::string date;
  std::uint32_t launcher = 0;
  std::map<std::string, Artifact> platforms;  // every entry valid
  // By platform, from the "index" key of its entry (which older launchers
  // ignore): the root of the release's chunk index in the chunk store beside
  // the manifest (chunks/roots/HEX.root), from which a launcher holding an
  // older release fetches only what changed. Only entries that passed their
  // checks; a bad one costs the update by chunks, never the archive.
  std::map<std::string, DocumentDigest> indexes;
  // By platform, from the "unpacked_size" key of its entry (which older
  // launchers ignore): the bytes of the release's files once unpacked, so
  // the room an install needs is known before the download. Absent from
  // manifests of older release tools; a bad value is dropped and logged.
  std::map<std::string, std::uint64_t> unpacked_sizes;
  std::map<std::string, Artifact> launchers;  // only the entries that passed their checks
  // The release's place in the order of publication: every release the
  // studio publishes has a higher one than the one before. None in manifests
  // written by hand or by an older release tool.
  std::optional<std::uint64_t> serial;
  // After this time a launcher with release keys no longer takes the manifest
  // (written "YYYY-MM-DDTHH:MM:SSZ"); none never expires.
  std::optional<std::chrono::sys_seconds> expires;
  // news.json as published with this release; none when the entry is absent
  // or was left out because it failed its checks.
  std::optional<DocumentDigest> news;
};

// Largest unpacked release a manifest may announce: what the extraction takes at most.
inline constexpr std::uint64_t UNPACKED_MAX_BYTES = std::uint64_t{1} << 34;

// Largest chunk index root a manifest may name (the index reader's own cap).
inline constexpr std::uint64_t INDEX_ROOT_MAX_BYTES = 1048576;

// Largest news.json a manifest may vouch for; the fetch reads no more.
inline constexpr std::uint64_t NEWS_MAX_BYTES = 262144;

// "YYYY-MM-DDTHH:MM:SSZ" (RFC 3339 in UTC, "T" and "Z" in either case, no
// fraction), a real calendar date, hours 00-23, minutes 00-59, seconds 00-60.
std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text);
// The same form, upper case, for a time point.
std::string format_utc_time(std::chrono::sys_seconds time);

Result<Manifest> read_manifest(std::string_view document);
// "Dunmarrow-Windows.zip" / "Dunmarrow-Linux.tar.gz"; "unsupported platform: {}" otherwise.
Result<std::string> archive_file_name(std::string_view platform);
// "DunmarrowLauncher-v{}.exe" / "dunmarrow-launcher-v{}"; "unsupported platform: {}" otherwise.
Result<std::string> launcher_file_name(std::string_view platform, std::uint32_t launcher_version);

}  // namespace launcher::manifest
