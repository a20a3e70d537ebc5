// Content-defined chunking of game files: FastCDC (the 2020 form, which
// rolls the gear hash two bytes a step) with its normalised cut judgement.
// A chunk ends where the hash of the bytes before it has the mask's bits all
// clear, so an insertion moves only the cut points near it: the rest of a
// file cuts into the same chunks as before, and only the chunks around an
// edit are new. The gear table, the masks and the judgement are FastCDC's
// own, so other FastCDC 2020 chunkers with the same sizes cut the same bytes
// at the same places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace launcher::delta {

// Chunk sizes in bytes. `normalization` 0 judges every cut point with one
// mask; 1 to 3 use a harder mask before `avg` and an easier one after it,
// which keeps chunks nearer the average.
struct ChunkSizes {
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;
  std::uint32_t normalization = 1;
  bool operator==(const ChunkSizes&) const = default;
};

struct Cut {
  std::size_t length = 0;  // of the chunk at the start of the data
  std::uint64_t hash = 0;  // the gear hash where it ended, 0 for a chunk no longer than `min`
};

class Chunker {
 public:
  // Sizes within FastCDC's ranges (min 64 B to 1 MiB, avg 256 B to 4 MiB,
  // max 1 KiB to 16 MiB, min <= avg <= max, normalization 0 to 3), else an
  // error naming the size.
  static Result<Chunker> make(ChunkSizes sizes);

  const ChunkSizes& sizes() const { return sizes_; }

  // The first chunk of `data`: all of it when that is no more than `min`
  // bytes, and never more than `max`. The caller cuts the rest of the data
  // from where this chunk ends; a chunk cut from fewer than `max` bytes at the
  // end of a file is final only when no more bytes follow.
  Cut cut(std::span<const std::byte> data) const;

 private:
  explicit Chunker(ChunkSizes sizes);

  ChunkSizes sizes_;
  std::uint64_t mask_small_ = 0;  // before `avg`: more bits, fewer cuts
  std::uint64_t mask_large_ = 0;  // after `avg`: fewer bits, more cuts
};

// The gear table: entry i is the first eight bytes, read big-endian, of the
// MD5 digest of 64 bytes that all equal i.
std::span<const std::uint64_t, 256> gear_table();

}  // namespace launcher::delta
