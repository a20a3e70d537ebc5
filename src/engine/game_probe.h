// The platform's zero-time check on a game this launcher started. Each
// platform layer (game_probe_posix.cpp, later game_probe_win32.cpp) gives it.
#pragma once

#include "system/system.h"

namespace launcher::engine {

// True while the game runs. Never reaps it, so the owner can still read the
// exit status; a failed check counts as "not running".
bool game_still_running(const system::GameProcess& game);

}  // namespace launcher::engine
