/*
 * Scans the text one sequence at a time: the lead byte fixes the length and the second byte's
 * range, and the first violation returns false.
 */
#include "settings/utf8.h"

#include <cstdint>

namespace launcher::settings {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  auto continuation = [&](std::size_t at) { return at < n && (byte(at) & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The second byte's allowed range excludes overlong forms, surrogates and
    // code points above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    std::size_t length = 0;
    // C0 and C1 could only begin overlong forms, so they fall through to the rejection below, as
    // stray continuation bytes do.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The bounds test comes first, so a sequence cut off after its lead byte fails before byte()
    // reads past the end.
    if (i + 1 >= n || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!continuation(i + k)) return false;
    }
    i += length;
  }
  // Empty text skips the loop and counts as valid.
  return true;
}

}  // namespace launcher::settings
