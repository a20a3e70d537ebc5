#include <unistd.h>

#include "system/system.h"

namespace launcher::system {

std::function<bool()> watch_starter() {
  // A process whose parent ends is taken over by another (init or a
  // subreaper), so the parent's number changes exactly then. One whose
  // parent is init already has no starter left to wait for.
  const pid_t starter = ::getppid();
  if (starter <= 1) return [] { return true; };
  return [starter] { return ::getppid() != starter; };
}

}  // namespace launcher::system
