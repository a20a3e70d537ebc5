/*
 * Encodes and decodes the byte format of the chunk index. The writer appends to one string; the
 * reader walks a span with a position that moves past what was read and stays within the span's
 * size. A caller checks the magic first, reads the fields in the order they were written, then
 * calls `end` to refuse leftover bytes. Malformed input comes back as a corrupt error, so a caller
 * can stop at the first failure.
 */
#include "delta/bytes.h"

#include <fmt/format.h>

#include <cstring>

#include "core/hex.h"
#include "core/sha256.h"

namespace launcher::delta {

Digest sha256_digest(std::span<const std::byte> bytes) {
  Digest digest{};
  // The hash arrives as hex text and is decoded into the 32 raw bytes.
  hex_decode(sha256_hex(bytes), digest);
  return digest;
}

std::string digest_hex(const Digest& digest) { return hex_encode(digest); }

void ByteWriter::varint(std::uint64_t value) {
  // The low seven bits go first, and a set high bit says more follow: 300 becomes 0xAC 0x02.
  while (value >= 0x80) {
    bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<char>(value));
}

void ByteWriter::digest(const Digest& digest) {
  bytes_.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

void ByteWriter::text(std::string_view text) {
  varint(text.size());
  bytes_.append(text);
}

void ByteWriter::raw(std::string_view bytes) { bytes_.append(bytes); }

Result<std::uint64_t> ByteReader::varint(std::string_view what) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (position_ == bytes_.size()) return fail(Error::corrupt(fmt::format("truncated {}", what)));
    const auto byte = std::to_integer<std::uint8_t>(bytes_[position_++]);
    const std::uint64_t bits = byte & 0x7f;
    // The tenth byte may carry only the top bit of a 64-bit value.
    if (shift == 63 && bits > 1) return fail(Error::corrupt(fmt::format("{} is too large", what)));
    value |= bits << shift;
    if ((byte & 0x80) == 0) {
      // One value, one spelling: a trailing zero byte would let two indexes
      // with different digests mean the same.
      if (byte == 0 && shift > 0) return fail(Error::corrupt(fmt::format("{} is not minimally encoded", what)));
      return value;
    }
  }
  // Reached when the tenth byte still has its continuation bit set.
  return fail(Error::corrupt(fmt::format("{} is too large", what)));
}

Result<std::uint64_t> ByteReader::varint_at_most(std::string_view what, std::uint64_t max) {
  auto value = varint(what);
  if (value && *value > max) return fail(Error::corrupt(fmt::format("{} {} is above {}", what, *value, max)));
  return value;
}

Result<Digest> ByteReader::digest(std::string_view what) {
  Digest digest{};
  // The position is at most the size, so this subtraction cannot wrap.
  if (bytes_.size() - position_ < digest.size()) return fail(Error::corrupt(fmt::format("truncated {}", what)));
  std::memcpy(digest.data(), bytes_.data() + position_, digest.size());
  position_ += digest.size();
  return digest;
}

Result<std::string> ByteReader::text(std::string_view what, std::size_t max) {
  auto length = varint_at_most(fmt::format("length of {}", what), max);
  if (!length) return fail(length.error());
  // The length has to fit both `max` and the bytes left before the string is allocated.
  if (bytes_.size() - position_ < *length) return fail(Error::corrupt(fmt::format("truncated {}", what)));
  std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), *length);
  position_ += *length;
  return text;
}

Status ByteReader::magic(std::string_view magic) {
  if (bytes_.size() < magic.size() || std::memcmp(bytes_.data(), magic.data(), magic.size()) != 0) {
    return fail(Error::corrupt(fmt::format("not a {} document", magic)));
  }
  // Sets the position instead of advancing it, so this must be the first read.
  position_ = magic.size();
  return {};
}

Status ByteReader::end(std::string_view what) {
  if (!at_end()) return fail(Error::corrupt(fmt::format("{} has {} bytes after its end", what, bytes_.size() - position_)));
  return {};
}

}  // namespace launcher::delta
