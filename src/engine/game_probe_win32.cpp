#include "core/win32.h"
#include "engine/game_probe.h"

namespace launcher::engine {

bool game_still_running(const system::GameProcess& game) {
  // A zero-time wait leaves the exit code readable, whatever it says.
  return game.valid() && WaitForSingleObject(win32::as_handle(game.native_handle()), 0) == WAIT_TIMEOUT;
}

}  // namespace launcher::engine
