// The few console facts the console flow needs from the platform. Each
// platform layer (console_posix.cpp, later console_win32.cpp) gives them.
#pragma once

namespace launcher::headless {

// Whether standard input is an interactive terminal (not a file, pipe or the
// null device, as when the launcher is started from a script).
bool stdin_is_terminal();

// Reads one line from standard input; its content and any error are ignored.
void read_one_line();

}  // namespace launcher::headless
