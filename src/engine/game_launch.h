// Starting the installed game with a fall-back to the previous version, and
// telling whether a game is running. Used by the console flow and by the
// window's engine, so both start and detect games the same way.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/layout.h"
#include "system/system.h"

namespace launcher::engine {

struct LaunchedGame {
  system::GameProcess process;
  std::string version;  // the version actually started
};

// Starts `version`; when that fails and the pointer names a usable previous
// version other than `version`, starts that one instead. Writes
// "Starting Dunmarrow {} (PID {})." for the game started, and the fall-back
// line, to standard error. The error is the last start's failure.
Result<LaunchedGame> launch_with_fallback(const std::filesystem::path& root, const install::Pointer& pointer,
                                          std::string_view version, std::span<const std::string> args);

// True when a process runs a game executable under root/"versions", or when
// `watched` (a game this launcher started, may be null) has not ended yet.
// The check never reaps `watched`, so its owner can still read the exit; a
// failed check counts as "not running".
bool is_game_running(const std::filesystem::path& root, const system::GameProcess* watched);

// The version folder names of the running games under root/"versions" (the
// `find_running_games` result reduced to its first component below it).
std::vector<std::string> running_version_folders(const std::filesystem::path& root,
                                                 std::span<const std::filesystem::path> executables);

}  // namespace launcher::engine
