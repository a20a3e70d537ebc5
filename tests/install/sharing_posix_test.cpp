// Which way a file is shared on Linux: a clone where the file system clones
// (Btrfs, XFS), else a link (ext4, tmpfs), else a copy (another file system).
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "install/files.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

// What a file system of the folder's type gives; XFS clones since its
// reflink became the default.
SharedAs sharing_on(const std::filesystem::path& folder) {
  struct statfs fs {};
  EXPECT_EQ(::statfs(folder.c_str(), &fs), 0);
  return fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC ? SharedAs::clone : SharedAs::link;
}

dev_t device_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_dev;
}

void write_executable(const std::filesystem::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// The source's permissions, bytes and independence from the result, by kind.
void expect_shared(const std::filesystem::path& from, const std::filesystem::path& to, SharedAs expected) {
  auto shared = clone_link_or_copy(from, to);
  ASSERT_TRUE(shared) << shared.error().chain_text();
  EXPECT_EQ(*shared, expected);
  EXPECT_EQ(test::read_file(to), test::read_file(from));
  EXPECT_EQ(std::filesystem::status(to).permissions(), std::filesystem::status(from).permissions());
  EXPECT_EQ(std::filesystem::equivalent(from, to), expected == SharedAs::link);
  if (expected == SharedAs::link) return;
  // A clone or a copy is a file of its own: writing into it leaves the source alone.
  const std::string before = test::read_file(from);
  {
    std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put('!');
  }
  EXPECT_EQ(test::read_file(from), before);
  EXPECT_NE(test::read_file(to), before);
}

TEST(FileSharing, AFileIsClonedWhereTheFileSystemClonesAndLinkedWhereItLinks) {
  test::TempDir dir;
  write_executable(dir / "game", std::string(200000, 'g'));
  expect_shared(dir / "game", dir / "shared", sharing_on(dir.path()));
}

// tmpfs has neither clones nor links to another file system's files: the
// one left is a copy. Where no tmpfs of its own exists (a container without
// /dev/shm), the case cannot be made.
TEST(FileSharing, AFileOnAnotherFileSystemIsCopied) {
  const std::filesystem::path memory = "/dev/shm";
  test::TempDir dir;
  std::error_code ec;
  if (!std::filesystem::is_directory(memory, ec) || device_of(memory) == device_of(dir.path())) {
    GTEST_SKIP() << "no file system other than the temporary folder's to copy from";
  }
  const std::filesystem::path source = memory / ("dunmarrow-sharing-" + std::to_string(::getpid()));
  write_executable(source, std::string(100000, 'm'));
  // A tmpfs file links within the tmpfs.
  expect_shared(source, memory / ("dunmarrow-shared-" + std::to_string(::getpid())), SharedAs::link);
  expect_shared(source, dir / "copied", SharedAs::copy);
  std::filesystem::remove(memory / ("dunmarrow-shared-" + std::to_string(::getpid())));
  std::filesystem::remove(source);
}

}  // namespace
}  // namespace launcher::install
