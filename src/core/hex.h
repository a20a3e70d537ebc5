// Hexadecimal text: digits of either case are read, lower case is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// The digit's value, or -1 for anything that is not a hexadecimal digit.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when every character is a hexadecimal digit (and so for the empty text).
constexpr bool is_hex(std::string_view text) {
  for (char c : text) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

// Fills `out` from exactly twice as many digits; false when `text` has
// another length or a character that is not a digit.
constexpr bool hex_decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2 || !is_hex(text)) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]));
  }
  return true;
}

std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace launcher
