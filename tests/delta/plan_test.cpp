// How missing chunks become Range requests: neighbours join, small gaps are
// bridged when little is wasted, and long runs are cut into pieces.
#include "delta/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace launcher::delta {
namespace {

ChunkRef chunk(std::uint32_t pack, std::uint64_t offset, std::uint32_t size) {
  ChunkRef ref;
  // Builds a digest from the position, so that different chunks differ. Bytes 0 and 2 hold the low
  // 16 bits of the offset in KiB, which is unique for whole-KiB offsets below 64 MiB. Without byte
  // 2, chunks at 0, 512 and 1024 KiB would share a digest, as their low eight bits are all 0.
  ref.digest[0] = static_cast<std::uint8_t>(offset >> 10);
  ref.digest[1] = static_cast<std::uint8_t>(pack);
  ref.digest[2] = static_cast<std::uint8_t>(offset >> 18);
  ref.pack = pack;
  ref.offset = offset;
  ref.stored_size = size;
  ref.plain_size = size;
  return ref;
}

struct Shape {
  std::uint32_t pack;
  std::uint64_t offset, size;
  std::size_t chunks;
  bool operator==(const Shape&) const = default;
};

// GoogleTest finds this by name and uses it to print a Shape when a comparison fails.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{pack " << s.pack << ", " << s.offset << "+" << s.size << ", " << s.chunks << " chunks}";
}

// Keeps the number of chunks in a run but not which ones, so these tests do not notice chunks
// swapped within it.
std::vector<Shape> shapes(const std::vector<ChunkRun>& runs) {
  std::vector<Shape> out;
  for (const ChunkRun& run : runs) out.push_back({run.pack, run.offset, run.size, run.chunks.size()});
  return out;
}

constexpr std::uint32_t K = 1024;

TEST(Coalesce, JoinsNeighboursBridgesSmallGapsAndCutsLongRuns) {
  // With a divisor of 8, a 16 KiB gap passes after 256 KiB, where an eighth is 32 KiB, but not
  // after 64 KiB, where it is 8 KiB. A 65 KiB gap fails max_gap even after 900 KiB, whose eighth
  // is 112.5 KiB.
  const RunShape shape{.max_gap = 64 * K, .waste_divisor = 8, .piece = 1024 * K};
  struct Case {
    const char* name;
    std::vector<ChunkRef> chunks;
    std::vector<Shape> expected;
  };
  const std::vector<Case> cases = {
      {"neighbours in any order make one run",
       {chunk(0, 128 * K, 64 * K), chunk(0, 0, 64 * K), chunk(0, 64 * K, 64 * K)},
       {{0, 0, 192 * K, 3}}},
      {"a gap of 16 KiB after 256 KiB is bridged",
       {chunk(0, 0, 256 * K), chunk(0, 272 * K, 64 * K)},
       {{0, 0, 336 * K, 2}}},
      {"a gap that would waste more than an eighth is not",
       {chunk(0, 0, 64 * K), chunk(0, 80 * K, 64 * K)},
       {{0, 0, 64 * K, 1}, {0, 80 * K, 64 * K, 1}}},
      {"a gap over 64 KiB is not, however long the run",
       {chunk(0, 0, 900 * K), chunk(0, 965 * K, 10 * K)},
       {{0, 0, 900 * K, 1}, {0, 965 * K, 10 * K, 1}}},
      {"another pack starts another run",
       {chunk(0, 0, 64 * K), chunk(1, 64 * K, 64 * K)},
       {{0, 0, 64 * K, 1}, {1, 64 * K, 64 * K, 1}}},
      {"a run is cut once it holds a piece",
       {chunk(0, 0, 512 * K), chunk(0, 512 * K, 512 * K), chunk(0, 1024 * K, 512 * K), chunk(0, 1536 * K, 64 * K)},
       {{0, 0, 1024 * K, 2}, {0, 1024 * K, 576 * K, 2}}},
      {"overlapping claims on a pack stay apart",
       {chunk(0, 0, 64 * K), chunk(0, 32 * K, 64 * K)},
       {{0, 0, 64 * K, 1}, {0, 32 * K, 64 * K, 1}}},
      {"nothing missing, no request", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shapes(coalesce(c.chunks, shape)), c.expected) << c.name;
}

// Fetching shares the bytes among the requests in flight, within bounds.
TEST(Coalesce, PiecesShareTheBytesAmongTheRequestsInFlight) {
  EXPECT_EQ(shape_for(0).piece, 1024 * K);
  EXPECT_EQ(shape_for(2 << 20).piece, 1024 * K);
  // An eighth of the bytes, 40 MiB / 8 = 5 MiB. The values around it are the bounds: 2 MiB / 8 is
  // raised to 1 MiB, and 1 GiB / 8 = 128 MiB is lowered to 64 MiB.
  EXPECT_EQ(shape_for(40 << 20).piece, 5 << 20);
  EXPECT_EQ(shape_for(std::uint64_t{1} << 30).piece, 64 << 20);
  std::vector<ChunkRef> chunks;
  // 8 MiB without gaps. An eighth is 1 MiB, so the call without a shape gives eight runs of 16
  // chunks.
  for (std::uint64_t i = 0; i < 128; ++i) chunks.push_back(chunk(0, i * 64 * K, 64 * K));
  EXPECT_EQ(shapes(coalesce(chunks)),
            (std::vector<Shape>{{0, 0, 1024 * K, 16}, {0, 1024 * K, 1024 * K, 16}, {0, 2048 * K, 1024 * K, 16},
                                {0, 3072 * K, 1024 * K, 16}, {0, 4096 * K, 1024 * K, 16}, {0, 5120 * K, 1024 * K, 16},
                                {0, 6144 * K, 1024 * K, 16}, {0, 7168 * K, 1024 * K, 16}}));
}

}  // namespace
}  // namespace launcher::delta
