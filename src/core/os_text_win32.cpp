// The system's UTF-16 text in the launcher's narrow form and back (core/win32.h).
#include <cstdint>

#include "core/utf8.h"
#include "core/win32.h"

namespace launcher::win32 {
namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {  // unpaired surrogates included
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The three bytes narrow_os_text gives an unpaired surrogate: ED, then A0 to
// BF, then a continuation byte (UTF-8 forbids exactly these).
bool is_kept_surrogate(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  return at + 2 < text.size() && byte(at) == 0xED && byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF &&
         byte(at + 2) >= 0x80 && byte(at + 2) <= 0xBF;
}

}  // namespace

std::string narrow_os_text(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (is_high_surrogate(c) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

std::wstring widen_os_text(std::string_view text) {
  std::wstring out;
  std::size_t start = 0;  // of the text not converted yet
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_kept_surrogate(text, i)) continue;
    out += widen(to_valid_utf8(text.substr(start, i - start)));
    out += static_cast<wchar_t>(0xD000 | ((static_cast<std::uint8_t>(text[i + 1]) & 0x3F) << 6) |
                                (static_cast<std::uint8_t>(text[i + 2]) & 0x3F));
    i += 2;
    start = i + 1;
  }
  out += widen(to_valid_utf8(text.substr(start)));
  return out;
}

}  // namespace launcher::win32
