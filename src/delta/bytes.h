// The binary encoding of the chunk index: unsigned LEB128 varints, raw
// 32-byte digests and length-prefixed text. The reader takes server data: a
// truncated, overlong or overflowing varint is an error, never a guess.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace launcher::delta {

using Digest = std::array<std::uint8_t, 32>;

// The SHA-256 of `bytes`, raw.
Digest sha256_digest(std::span<const std::byte> bytes);
std::string digest_hex(const Digest& digest);

class ByteWriter {
 public:
  void varint(std::uint64_t value);
  void digest(const Digest& digest);
  void text(std::string_view text);  // varint length, then the bytes
  void raw(std::string_view bytes);
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // Each fails with a corrupt error naming `what`.
  Result<std::uint64_t> varint(std::string_view what);
  // A varint no greater than `max`.
  Result<std::uint64_t> varint_at_most(std::string_view what, std::uint64_t max);
  Result<Digest> digest(std::string_view what);
  // A length-prefixed text of at most `max` bytes.
  Result<std::string> text(std::string_view what, std::size_t max);
  // Exactly `magic`, the document's first bytes.
  Status magic(std::string_view magic);
  bool at_end() const { return position_ == bytes_.size(); }
  // Fails unless every byte was read.
  Status end(std::string_view what);

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

}  // namespace launcher::delta
