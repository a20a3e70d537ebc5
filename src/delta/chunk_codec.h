// How one chunk is stored in a pack: compressed with Zstandard, or its plain
// bytes when compression does not make it smaller. A stored size equal to the
// plain size therefore means raw bytes, a smaller one a Zstandard frame; the
// index needs no other flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "delta/bytes.h"

namespace launcher::delta {

// Zstandard's level 3 (its own default): about as fast as the SHA-256 and
// the chunker beside it, and decompression costs the same at every level.
inline constexpr int CHUNK_COMPRESSION_LEVEL = 3;

// The bytes to store for `plain`: a Zstandard frame strictly smaller than
// `plain`, else `plain` itself. Empty on a compressor failure, which only
// running out of memory causes; the caller then stores the plain bytes.
std::string encode_chunk(std::span<const std::byte> plain, int level = CHUNK_COMPRESSION_LEVEL);

// The plain bytes of a stored chunk whose index entry says `plain_size` and
// `digest`. Decompression writes into a buffer of exactly `plain_size` bytes
// and stops there, so a frame that would expand further (a Zstandard bomb)
// fails without using more memory; so do a frame that ends short, bytes after
// the frame, and plain bytes whose SHA-256 is not `digest` (corrupt errors).
Result<std::vector<std::byte>> decode_chunk(std::span<const std::byte> stored, std::uint32_t plain_size,
                                            const Digest& digest);

}  // namespace launcher::delta
