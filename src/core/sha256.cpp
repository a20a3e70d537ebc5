/*
 * Adapts spans and text to the pointer-and-size update, with a new hash object for each one-call
 * digest.
 */
#include "core/sha256.h"

namespace launcher {

void Sha256::update(std::span<const std::byte> bytes) { update(bytes.data(), bytes.size()); }

std::string sha256_hex(std::span<const std::byte> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

std::string sha256_hex(std::string_view text) {
  Sha256 h;
  h.update(text.data(), text.size());
  return h.finish_hex();
}

}  // namespace launcher
