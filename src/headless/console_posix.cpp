#include <unistd.h>

#include <cerrno>

#include "headless/console.h"

namespace launcher::headless {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

void read_one_line() {
  // Byte by byte, so nothing after the line is consumed from a shared terminal.
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace launcher::headless
