// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) stop a release at its
// next check instead of killing it, so that every temporary file it made is
// removed on the way out and the release folder is left as it was found.
// The handlers are in interrupt_posix.cpp and interrupt_win32.cpp.
#pragma once

#include <string_view>

#include "core/error.h"

namespace release {

// Installs the handlers (on Linux without SA_RESTART, so a wait for the
// folder's lock returns at once).
void catch_interruptions();
// Whether an interruption arrived.
bool interrupted();
// The signal that arrived (Ctrl+C as SIGINT, Ctrl+Break as SIGTERM), 0 for none.
int interruption_signal();
// "SIGTERM", "Ctrl+C" and so on, once one arrived.
std::string_view interruption_name();
// "interrupted by SIGTERM" once an interruption arrived, success otherwise.
launcher::Status check_interrupted();

}  // namespace release
