/*
 * Words a game's exit for POSIX, with a signal taking precedence over the exit code.
 */
#include <fmt/format.h>

#include <cstring>

#include "engine/monitor.h"

namespace launcher::engine {

std::string exit_status_text(const system::GameExit& exit) {
  if (exit.signal != 0) {
    const char* abbrev = sigabbrev_np(exit.signal);
    // The abbreviation comes without its prefix: signal 11 on Linux reads "killed by signal 11
    // (SIGSEGV)".
    return fmt::format("killed by signal {} ({})", exit.signal,
                       abbrev != nullptr ? fmt::format("SIG{}", abbrev) : std::string("unknown signal"));
  }
  const auto code = static_cast<std::uint32_t>(exit.code);
  if (code < 0x8000'0000u) return fmt::format("exit code: {}", code);
  return fmt::format("exit code: {:#x}", code);
}

}  // namespace launcher::engine
