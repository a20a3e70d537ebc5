// UTF-8 checks for bytes that come from outside the launcher (command-line
// arguments, environment values, the game's own output).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each ill-formed sequence replaced by U+FFFD. A sequence
// is replaced by its longest valid-looking prefix, so a character cut at the
// start of a buffer gives one replacement per stray byte and a truncated one
// at the end gives a single replacement.
std::string to_valid_utf8(std::string_view bytes);

// The path named by UTF-8 text: the same bytes on Linux, UTF-16 on Windows
// whatever code page the C library assumes for narrow text. Ill-formed
// sequences are replaced first, so it never fails.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, for messages, the log, the opener and the command
// line of another launcher: the same bytes on Linux (ill-formed sequences
// replaced), converted from UTF-16 on Windows, where the C library would
// convert through the system's code page and fail on what it cannot show.
std::string path_text(const std::filesystem::path& path);

}  // namespace launcher
