// SIGINT and SIGTERM stop a release at its next check instead of killing it,
// so that every temporary file it made is removed on the way out and the
// release folder is left as it was found.
#pragma once

#include "core/error.h"

namespace release {

// Installs the handlers (without SA_RESTART, so a wait for the folder's lock
// returns at once).
void catch_interruptions();
// Whether SIGINT or SIGTERM arrived.
bool interrupted();
// The signal that arrived, 0 for none.
int interruption_signal();
// "interrupted by SIGTERM" once a signal arrived, success otherwise.
launcher::Status check_interrupted();

}  // namespace release
