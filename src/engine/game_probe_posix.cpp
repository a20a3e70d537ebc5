#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "engine/game_probe.h"

namespace launcher::engine {

bool game_still_running(const system::GameProcess& game) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc = 0;
  // WNOWAIT leaves an ended child waitable, so its exit code is not lost.
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(game.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && info.si_pid == 0;
}

}  // namespace launcher::engine
