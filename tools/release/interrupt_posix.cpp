/*
 * Records the latest SIGINT or SIGTERM in one flag that the run polls.
 */
#include <csignal>

#include "release/interrupt.h"

namespace release {

namespace {

// Zero stands for none, as no signal has that number; a handler may write only such a type.
volatile std::sig_atomic_t received = 0;

void note_signal(int signal) { received = signal; }

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return received != 0; }

int interruption_signal() { return received; }

std::string_view interruption_name() { return received == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace release
