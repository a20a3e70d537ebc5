// The platform layer's positioned reads, clones and links, which updates by chunks use.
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

TEST(Files, ASharedFileHasTheBytesAndAReplacementByRenameLeavesTheOriginalAlone) {
  test::TempDir dir;
  write_new(dir / "old", "installed bytes");
  auto shared = clone_link_or_copy(dir / "old", dir / "new");
  ASSERT_TRUE(shared) << shared.error().chain_text();
  // Only a link is the same file; a clone or a copy is a file of its own.
  EXPECT_EQ(std::filesystem::equivalent(dir / "old", dir / "new"), *shared == SharedAs::link);
  EXPECT_EQ(test::read_file(dir / "new"), "installed bytes");
  // An existing target is refused, never replaced.
  write_new(dir / "other", "other bytes");
  EXPECT_FALSE(clone_link_or_copy(dir / "old", dir / "other"));
  EXPECT_EQ(test::read_file(dir / "other"), "other bytes");
  // The way every writer changes an installed file: a new file renamed over it.
  write_new(dir / "new.part", "repaired bytes");
  ASSERT_TRUE(rename_path(dir / "new.part", dir / "new"));
  EXPECT_EQ(test::read_file(dir / "new"), "repaired bytes");
  EXPECT_EQ(test::read_file(dir / "old"), "installed bytes");
}

// The launcher's own files beside the game (files.json, the kept index) are
// written the same way: a name that is a link keeps the other name's bytes.
TEST(Files, WritingAFileDurablyOverALinkedNameLeavesTheOtherNameAlone) {
  test::TempDir dir;
  write_new(dir / "old", "installed bytes");
  ASSERT_TRUE(clone_link_or_copy(dir / "old", dir / "new"));
  ASSERT_TRUE(write_file_durably(dir / "new", "new bytes"));
  EXPECT_EQ(test::read_file(dir / "new"), "new bytes");
  EXPECT_EQ(test::read_file(dir / "old"), "installed bytes");
  EXPECT_FALSE(std::filesystem::equivalent(dir / "old", dir / "new"));
  // Nothing is left beside it: the temporary file became the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace launcher::install
