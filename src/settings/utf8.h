// UTF-8 validity for text that must survive a round trip through JSON or be
// handed to the game as text.
#pragma once

#include <string_view>

namespace launcher::settings {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace launcher::settings
