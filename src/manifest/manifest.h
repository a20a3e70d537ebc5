// The release description published as manifest.json, and its validation.
#pragma once

#include <cstdint>
#include <map>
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
  std::map<std::string, Artifact> launchers;  // only the entries that passed their checks
};

Result<Manifest> read_manifest(std::string_view document);
// "Dunmarrow-Windows.zip" / "Dunmarrow-Linux.tar.gz"; "unsupported platform: {}" otherwise.
Result<std::string> archive_file_name(std::string_view platform);
// "DunmarrowLauncher-v{}.exe" / "dunmarrow-launcher-v{}"; "unsupported platform: {}" otherwise.
Result<std::string> launcher_file_name(std::string_view platform, std::uint32_t launcher_version);

}  // namespace launcher::manifest
