/*
 * Reports a failed thread start to the log and stderr, then aborts.
 */
#include "engine/threads.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace launcher::engine {

void thread_start_failed(std::string_view abort_message, const std::system_error& error) {
  log::error("launcher::engine", "{}: {}", abort_message, error.what());
  fmt::print(stderr, "{}: {}\n", abort_message, error.what());
  // Runs no destructors or exit handlers, so both messages must come first.
  std::abort();
}

}  // namespace launcher::engine
