#include <windows.h>

#include "headless/console.h"

namespace launcher::headless {

bool stdin_is_terminal() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

void read_one_line() {
  // Byte by byte, so nothing after the line is consumed from a shared console.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0 || c == '\n') return;
  }
}

}  // namespace launcher::headless
