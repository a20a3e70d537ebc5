// Byte counts as a player reads them, the same in the window, the console
// and the sentences errors carry.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// "{} B", "{} KB", "{:.1} MB" or "{:.2} GB" with 1024-based units, ties to even.
std::string format_size(std::uint64_t bytes);

}  // namespace launcher
