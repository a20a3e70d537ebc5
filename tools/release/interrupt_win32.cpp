#include <windows.h>

#include <atomic>
#include <csignal>

#include "release/interrupt.h"

namespace release {

namespace {

// Set by the console's own thread, read by the run's.
std::atomic<DWORD> received{0};
std::atomic<bool> any{false};

BOOL WINAPI note_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  received = event;
  any = true;
  return TRUE;  // the run stops at its next check, after removing its temporary files
}

}  // namespace

void catch_interruptions() { SetConsoleCtrlHandler(note_event, TRUE); }

bool interrupted() { return any; }

// Ctrl+C counts as SIGINT and Ctrl+Break as SIGTERM, so that the exit status
// means the same on both systems.
int interruption_signal() {
  if (!any) return 0;
  return received == CTRL_C_EVENT ? SIGINT : SIGTERM;
}

std::string_view interruption_name() { return received == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break"; }

}  // namespace release
