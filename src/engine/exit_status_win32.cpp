/*
 * Words a game's exit for Windows, where a crash shows only in the exit code. Small codes are
 * printed in decimal; those with the top bit set are printed in hexadecimal, followed by their
 * NTSTATUS name when the table knows it.
 */
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "engine/monitor.h"

namespace launcher::engine {
namespace {

// The NTSTATUS codes a crashing game ends with most often. A process that
// dies of an exception exits with the exception's code.
std::string_view ntstatus_name(std::uint32_t code) {
  switch (code) {
    case 0x8000'0003u: return "STATUS_BREAKPOINT";
    case 0xC000'0005u: return "STATUS_ACCESS_VIOLATION";
    case 0xC000'0006u: return "STATUS_IN_PAGE_ERROR";
    case 0xC000'001Du: return "STATUS_ILLEGAL_INSTRUCTION";
    case 0xC000'0017u: return "STATUS_NO_MEMORY";
    case 0xC000'008Cu: return "STATUS_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000'0094u: return "STATUS_INTEGER_DIVIDE_BY_ZERO";
    case 0xC000'0096u: return "STATUS_PRIVILEGED_INSTRUCTION";
    case 0xC000'00FDu: return "STATUS_STACK_OVERFLOW";
    case 0xC000'0135u: return "STATUS_DLL_NOT_FOUND";
    case 0xC000'0139u: return "STATUS_ENTRYPOINT_NOT_FOUND";
    case 0xC000'013Au: return "STATUS_CONTROL_C_EXIT";
    case 0xC000'0142u: return "STATUS_DLL_INIT_FAILED";
    case 0xC000'0409u: return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xC000'0374u: return "STATUS_HEAP_CORRUPTION";
    case 0xC000'041Du: return "STATUS_FATAL_USER_CALLBACK_EXCEPTION";
    // An empty name tells the caller to print the bare number.
    default: return {};
  }
}

}  // namespace

std::string exit_status_text(const system::GameExit& exit) {
  // Seen as unsigned, a code of -1073741819 is 0xC0000005 and reads "exit code: 0xc0000005
  // (STATUS_ACCESS_VIOLATION)", while 3 stays "exit code: 3". A signed comparison would put every
  // crash code below the limit.
  const auto code = static_cast<std::uint32_t>(exit.code);
  if (code < 0x8000'0000u) return fmt::format("exit code: {}", code);
  const std::string_view name = ntstatus_name(code);
  if (name.empty()) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {:#x} ({})", code, name);
}

}  // namespace launcher::engine
