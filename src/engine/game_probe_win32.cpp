#include <windows.h>

#include "engine/game_probe.h"

namespace launcher::engine {

bool game_still_running(const system::GameProcess& game) {
  // A zero-time wait leaves the exit code readable, whatever it says.
  return game.valid() && WaitForSingleObject(reinterpret_cast<HANDLE>(game.native_handle()), 0) == WAIT_TIMEOUT;
}

}  // namespace launcher::engine
