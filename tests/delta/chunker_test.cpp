/*
 * Checks how a file is cut into content-defined chunks: the table behind the rolling hash, the
 * sizes accepted, the limits on chunk length and how cuts react to an edit. A Chunker is built
 * from checked sizes, then run over zeros or seeded random bytes by cutting at the front of the
 * data and moving on by the length returned. The insertion test also names chunks by their
 * SHA-256, so that two versions of a file can be compared by content instead of position. The
 * tests share no state.
 */
#include "delta/chunker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"

namespace launcher::delta {
namespace {

// The standard fixes the output of mt19937_64, so a seed gives the same bytes everywhere. Words
// are unpacked lowest byte first, and the second bound drops the surplus of the last one: for size
// 10, the second word fills only bytes 8 and 9.
std::vector<std::byte> random_data(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) data[i + k] = static_cast<std::byte>(word >> (8 * k));
  }
  return data;
}

// Ends only if each cut takes at least one byte and no more than is left.
std::vector<std::size_t> lengths(const Chunker& chunker, std::span<const std::byte> data) {
  std::vector<std::size_t> out;
  while (!data.empty()) {
    const Cut cut = chunker.cut(data);
    out.push_back(cut.length);
    data = data.subspan(cut.length);
  }
  return out;
}

// For sizes that make accepts. EXPECT is used because ASSERT can't return from a function with a
// result.
Chunker chunker(ChunkSizes sizes) {
  auto made = Chunker::make(sizes);
  EXPECT_TRUE(made) << made.error().chain_text();
  return *made;
}

TEST(Chunker, GearTableIsTheMd5OfRepeatedBytes) {
  const auto table = gear_table();
  for (unsigned i = 0; i < 256; ++i) {
    const std::vector<unsigned char> block(64, static_cast<unsigned char>(i));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(block.data(), block.size(), digest, &n, EVP_md5(), nullptr), 1);
    std::uint64_t expected = 0;
    // The first eight digest bytes, most significant first: 3b 5d 3c and so on become 0x3b5d3c....
    for (int k = 0; k < 8; ++k) expected = expected << 8 | digest[k];
    EXPECT_EQ(table[i], expected) << i;
  }
  // A fixed value also catches a mistake that the table and the loop above might share, such as
  // the byte order.
  EXPECT_EQ(table[0], 0x3b5d3c7d207e37dcu);
}

// The published FastCDC v2020 vector that needs no fixture file: zeros never
// reach a cut point, so every chunk is as long as the maximum.
TEST(Chunker, ZerosCutAtTheMaximum) {
  // Ten times 1024 exactly, so no shorter chunk is left at the end.
  const std::vector<std::byte> zeros(10240);
  EXPECT_EQ(lengths(chunker({64, 256, 1024, 1}), zeros), std::vector<std::size_t>(10, 1024));
}

TEST(Chunker, SizesOutsideTheirRangesAreRefused) {
  struct Case {
    ChunkSizes sizes;
    std::string message;
  } cases[] = {
      {{63, 256, 1024, 1}, "chunk minimum size 63 is outside 64 to 1048576 bytes"},
      {{64, 255, 1024, 1}, "chunk average size 255 is outside 256 to 4194304 bytes"},
      {{64, 256, 1023, 1}, "chunk maximum size 1023 is outside 1024 to 16777216 bytes"},
      {{64, 256, (16u << 20) + 1, 1}, "chunk maximum size 16777217 is outside 1024 to 16777216 bytes"},
      {{4096, 2048, 8192, 1}, "chunk sizes 4096, 2048, 8192 are not in order"},
      {{1024, 2048, 4096, 4}, "chunk normalization 4 is above 3"},
  };
  // The first four rows are one past a single limit. In the fifth each size is within its own
  // range, and only the order is wrong, 4096 being above 2048.
  for (const Case& c : cases) {
    auto made = Chunker::make(c.sizes);
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
  }
  // The limits themselves are allowed: the lowest here, the highest below.
  EXPECT_TRUE(Chunker::make({64, 256, 1024, 0}));
  EXPECT_TRUE(Chunker::make({1u << 20, 4u << 20, 16u << 20, 3}));
}

// Content-defined: bytes inserted in the middle of a file change only the
// chunks around them; every chunk before is the same and the cut points after
// fall back into step within a chunk or two.
TEST(Chunker, AnInsertionChangesOnlyTheChunksAroundIt) {
  for (const std::uint32_t normalization : {0u, 1u, 2u}) {
    SCOPED_TRACE(normalization);
    const Chunker c = chunker({32 * 1024, 64 * 1024, 256 * 1024, normalization});
    const std::vector<std::byte> old_data = random_data(8u << 20, 1);
    std::vector<std::byte> new_data = old_data;
    const std::vector<std::byte> inserted = random_data(64 * 1024, 2);
    const std::size_t at = old_data.size() / 2 + 12345;
    new_data.insert(new_data.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());

    auto chunks_of = [&](const std::vector<std::byte>& data) {
      std::map<std::string, std::size_t> chunks;  // digest -> length
      std::size_t offset = 0;
      for (std::size_t length : lengths(c, data)) {
        EXPECT_LE(length, c.sizes().max);
        // Only the last chunk may be below the minimum, since the data can run out first.
        if (offset + length < data.size()) {
          EXPECT_GE(length, c.sizes().min);
        }
        // Chunks with equal content share one entry, so the map's size counts distinct chunks.
        chunks.emplace(sha256_hex(std::span(data).subspan(offset, length)), length);
        offset += length;
      }
      EXPECT_EQ(offset, data.size());
      return chunks;
    };
    const auto old_chunks = chunks_of(old_data);
    const auto new_chunks = chunks_of(new_data);
    // Near the average, whatever the judgement.
    EXPECT_GT(old_chunks.size(), old_data.size() / (2 * c.sizes().avg));
    // With 8 MiB and an average of 64 KiB, the count must lie between 64 and 256, both excluded.
    EXPECT_LT(old_chunks.size(), old_data.size() / (c.sizes().avg / 2));

    std::size_t new_bytes = 0;
    // Counts only bytes in chunks the old data lacks.
    for (const auto& [digest, length] : new_chunks) new_bytes += old_chunks.contains(digest) ? 0 : length;
    EXPECT_GE(new_bytes, inserted.size());
    // Allows 64 KiB inserted plus two chunks of 256 KiB, 576 KiB in all.
    EXPECT_LE(new_bytes, inserted.size() + 2 * c.sizes().max) << "the cut points after the insertion did not fall back into step";
  }
}

TEST(Chunker, TheSameBytesCutTheSameWay) {
  const Chunker c = chunker({2048, 8192, 32768, 1});
  const std::vector<std::byte> data = random_data(1u << 20, 3);
  const auto first = lengths(c, data);
  // A second pass with the same object shows that earlier cuts leave nothing behind that changes
  // later ones.
  EXPECT_EQ(lengths(c, data), first);
  // A chunk cut from a window of at least the maximum is the same whatever follows it.
  const Cut whole = c.cut(data);
  const Cut window = c.cut(std::span(data).first(c.sizes().max));
  EXPECT_EQ(whole.length, window.length);
  EXPECT_EQ(whole.hash, window.hash);
}

}  // namespace
}  // namespace launcher::delta
