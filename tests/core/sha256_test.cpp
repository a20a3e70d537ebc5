/*
 * Checks the SHA-256 code against fixed digests, and checks that hashing in pieces gives the same
 * result as hashing at once.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShotAndResetsAfterFinish) {
  std::string data(100000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  Sha256 h;
  // 777 is no multiple of the 64-byte block, so pieces straddle block borders; the last one has
  // 544 bytes.
  for (std::size_t i = 0; i < data.size(); i += 777) h.update(data.data() + i, std::min<std::size_t>(777, data.size() - i));
  EXPECT_EQ(h.finish_hex(), sha256_hex(std::string_view(data)));
  // Reuses the finished object without any reset call.
  h.update("abc", 3);
  EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace launcher
