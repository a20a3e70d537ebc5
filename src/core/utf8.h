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

// The path named by text from the system (an argument, an environment value)
// or from the launcher's own files (settings, archive names, both UTF-8): on
// Linux the same bytes, whatever they are; on Windows the UTF-16 they stand
// for, whatever code page the C library assumes for narrow text, with the
// unpaired surrogates the system's own text may hold (win32::narrow_os_text)
// and any other ill-formed sequence replaced, so it never fails.
std::filesystem::path path_from_os_string(std::string_view text);

// The path as UTF-8 text, for messages, the log, the opener and the command
// line of another launcher: the same bytes on Linux (ill-formed sequences
// replaced), converted from UTF-16 on Windows, where the C library would
// convert through the system's code page and fail on what it cannot show.
std::string path_text(const std::filesystem::path& path);

}  // namespace launcher
