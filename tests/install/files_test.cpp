// The platform layer's positioned reads and links, which updates by chunks use.
#include "install/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

void write_new(const std::filesystem::path& path, std::string_view text) {
  auto file = create_new_file(path, false);
  ASSERT_TRUE(file) << file.error().chain_text();
  ASSERT_TRUE(write_all(file->get(), text));
  ASSERT_TRUE(flush_and_close(std::move(*file)));
}

TEST(Files, ReadAtReadsFromItsOffsetAndLeavesThePositionAlone) {
  test::TempDir dir;
  write_new(dir / "f", "0123456789");
  auto file = open_for_reading(dir / "f");
  ASSERT_TRUE(file);
  std::string buffer(4, '\0');
  auto bytes = std::as_writable_bytes(std::span(buffer));
  EXPECT_EQ(read_at(*file, 3, bytes).value(), 4u);
  EXPECT_EQ(buffer, "3456");
  EXPECT_EQ(read_at(*file, 8, bytes).value(), 2u);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ(read_at(*file, 10, bytes).value(), 0u);
  EXPECT_EQ(read_some(*file, bytes).value(), 4u);
  EXPECT_EQ(buffer, "0123");
}

TEST(Files, ALinkSharesTheFileAndAReplacementByRenameLeavesTheOriginalAlone) {
  test::TempDir dir;
  write_new(dir / "old", "installed bytes");
  ASSERT_TRUE(link_or_copy_file(dir / "old", dir / "new"));
  EXPECT_TRUE(std::filesystem::equivalent(dir / "old", dir / "new"));
  EXPECT_EQ(test::read_file(dir / "new"), "installed bytes");
  // An existing target is refused, never replaced.
  write_new(dir / "other", "other bytes");
  EXPECT_FALSE(link_or_copy_file(dir / "old", dir / "other"));
  EXPECT_EQ(test::read_file(dir / "other"), "other bytes");
  // The way every writer changes an installed file: a new file renamed over it.
  write_new(dir / "new.part", "repaired bytes");
  ASSERT_TRUE(rename_path(dir / "new.part", dir / "new"));
  EXPECT_EQ(test::read_file(dir / "new"), "repaired bytes");
  EXPECT_EQ(test::read_file(dir / "old"), "installed bytes");
}

}  // namespace
}  // namespace launcher::install
