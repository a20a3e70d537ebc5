/*
 * These tests drive the atomic writer and its helpers against real folders, each test in a
 * temporary folder of its own. They check both sides of a replacement: on success the target holds
 * the new bytes, on failure the old contents survive. After a replacement or a failed rename the
 * folder is listed as well, so a leftover temporary file fails the test.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <set>

#include "support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted before they are compared. Only
// direct children are listed, folders included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::write_file(dir / "current", "old");
  ASSERT_TRUE(write_file_atomically(dir / "current", "new contents"));
  EXPECT_EQ(test::read_file(dir / "current"), "new contents");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"current"});
}

TEST(AtomicFile, FailedRenameLeavesTargetUntouchedAndRemovesTemporary) {
  test::TempDir dir;
  // A folder in the target's place makes the rename fail after the data was written.
  fs::create_directory(dir / "target");
  // The file inside proves later that the folder was neither replaced nor emptied.
  test::write_file(dir / "target" / "keep", "x");
  auto result = write_file_atomically(dir / "target", "data");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("failed to persist temporary file: ")) << result.error().message();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(test::read_file(dir / "target" / "keep"), "x");
}

#ifndef _WIN32
// Folder permissions are a POSIX matter; Windows folders take no mode bits.
TEST(AtomicFile, UnwritableFolderFailsWithSystemError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  test::write_file(dir / "sub" / "settings.json", "old");
  ::chmod((dir / "sub").c_str(), 0555);
  auto result = write_file_atomically(dir / "sub" / "settings.json", "new");
  ::chmod((dir / "sub").c_str(), 0755);
  // The mode is back to 0755 before this check can leave the test, because removing anything
  // inside `sub` needs write permission.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().io_category(), IoCategory::permission_denied);
  EXPECT_EQ(test::read_file(dir / "sub" / "settings.json"), "old");
}
#endif

TEST(AtomicFile, TemporaryNamesAreSixLettersOrDigitsAndExclusive) {
  test::TempDir dir;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto temp = create_temp_file(dir.path());
    ASSERT_TRUE(temp);
    std::string name = temp->path.filename().string();
    // Four bytes of ".tmp" plus six random ones make 10.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    // insert() reports false for a name already seen, so one repeat among the 50 fails.
    EXPECT_TRUE(seen.insert(name).second);
  }
  auto folder = create_unique_folder(dir.path(), ".staging-");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(folder->filename().string().size(), std::string(".staging-").size() + 6);
}

TEST(AtomicFile, FlushFileNeedsAnExistingFile) {
  test::TempDir dir;
  test::write_file(dir / "copy", "bytes");
  EXPECT_TRUE(flush_file(dir / "copy"));
  // A missing file must be reported, not created by the flush.
  Status missing = flush_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_category(), IoCategory::not_found);
}

}  // namespace
}  // namespace launcher
