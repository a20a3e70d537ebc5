// The game folder as archive entries, checked while it is listed with the
// launcher's own path rules and limits, so that a folder players' launchers
// would refuse is refused here, before anything is compressed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace release {

inline constexpr std::string_view TOP = "Dunmarrow";
inline constexpr std::string_view GAME_EXE = "Dunmarrow.exe";

// One file or folder of the game, named as it appears in the archive.
struct Entry {
  std::filesystem::path source;
  std::string name;  // "Dunmarrow/..." with forward slashes; folders end in "/"
  bool folder = false;
  bool executable = false;
  std::uint64_t size = 0;
};

struct GameListing {
  std::vector<Entry> entries;  // sorted by name, so the same folder always gives the same archive
  std::uint64_t expanded_size = 0;
  std::size_t excluded = 0;  // files and folders left out by --exclude (a folder's contents not counted)
};

// Lists `game` for a release archive, leaving out what matches one of
// `excludes` (a pattern without "/" matches any file or folder name, one with
// "/" the path from the game folder). Every entry the launcher would refuse is
// named in the one error returned, then the limits on the entry count and the
// expanded size are checked.
launcher::Result<GameListing> list_game(const std::filesystem::path& game, std::span<const std::string> excludes);

}  // namespace release
