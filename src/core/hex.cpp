/*
 * Writes each byte as two lower-case digits, high half first, so 0x0A becomes "0a".
 */
#include "core/hex.h"

namespace launcher {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0xF]);
  }
  return text;
}

}  // namespace launcher
