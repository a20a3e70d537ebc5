#include "download/background_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "download/download_helpers.h"

namespace launcher::download {
namespace {

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(BackgroundSha256, MatchesTheDirectDigestWhateverThePieces) {
  const std::string data = test::random_bytes(300'001);
  struct Row {
    std::size_t slots, slot_size, piece;
  };
  for (const Row& row : std::vector<Row>{{2, 4093, 10'000},    // pieces larger than a slot
                                         {2, 4096, 1},         // a slot filled byte by byte
                                         {4, 65536, 65536},    // pieces exactly a slot
                                         {3, 65536, 100'000},  // pieces straddling slots
                                         {4, 1048576, 300'001}}) {
    SCOPED_TRACE(testing::Message() << row.slots << " slots of " << row.slot_size << ", pieces of " << row.piece);
    BackgroundSha256 sha(row.slots, row.slot_size);
    for (std::size_t at = 0; at < data.size(); at += row.piece)
      sha.update(bytes_of(data).subspan(at, std::min(row.piece, data.size() - at)));
    EXPECT_EQ(sha.finish_hex(), sha256_hex(data));
    // The state starts over after finishing.
    sha.update(bytes_of("abc"));
    EXPECT_EQ(sha.finish_hex(), sha256_hex(std::string_view("abc")));
  }
}

// The hook sees every hashed buffer once, in stream order, counted from the
// last reset or finish.
TEST(BackgroundSha256, ReportsEachHashedBufferInOrder) {
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // written by the helper, read after a drain
  BackgroundSha256 sha(3, 1000);
  sha.after_hashing = [&seen](std::uint64_t offset, std::size_t length) { seen.emplace_back(offset, length); };
  const std::string data = test::random_bytes(2'500);
  sha.update(bytes_of(data));
  sha.finish_hex();
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1000}, {1000, 1000}, {2000, 500}}));
  seen.clear();
  sha.update(bytes_of(data).first(1'200));
  sha.reset();
  sha.update(bytes_of(data).first(1'000));
  sha.finish_hex();
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1000}, {0, 1000}}));
}

TEST(BackgroundSha256, ResetForgetsQueuedAndHalfFilledBytes) {
  const std::string data = test::random_bytes(200'000);
  BackgroundSha256 sha(2, 65536);
  sha.update(bytes_of(data));       // several full slots queued
  sha.update(bytes_of("partial"));  // and one half filled
  sha.reset();
  sha.update(bytes_of(data));
  EXPECT_EQ(sha.finish_hex(), sha256_hex(data));
  EXPECT_EQ(sha.finish_hex(), sha256_hex(std::string_view()));
}

}  // namespace
}  // namespace launcher::download
