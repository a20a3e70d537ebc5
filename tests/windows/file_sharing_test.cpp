// Which way a file is shared on the Windows build under Wine: no volume Wine
// shows reports block cloning, so a file is linked (CreateHardLinkW), and
// where the link cannot be made (the files sit on two Linux file systems) it
// is copied.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "install/files.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

namespace fs = std::filesystem;

void expect_shared(const fs::path& from, const fs::path& to, SharedAs expected) {
  auto shared = clone_link_or_copy(from, to);
  ASSERT_TRUE(shared) << shared.error().chain_text();
  EXPECT_EQ(*shared, expected);
  EXPECT_EQ(test::read_file(to), test::read_file(from));
  EXPECT_EQ(fs::equivalent(from, to), expected == SharedAs::link);
}

TEST(Win32FileSharing, AFileOnTheSameVolumeIsLinked) {
  test::TempDir dir;
  test::write_file(dir / "game.pak", std::string(300000, 'p'));
  expect_shared(dir / "game.pak", dir / "linked.pak", SharedAs::link);
}

// Wine's temporary folder is in its prefix; /dev/shm, seen as Z:\dev\shm, is
// another Linux file system, which no link reaches.
TEST(Win32FileSharing, AFileNoLinkReachesIsCopied) {
  const fs::path memory = "Z:/dev/shm";
  std::error_code ec;
  if (!fs::is_directory(memory, ec)) GTEST_SKIP() << "no /dev/shm on this machine";
  test::TempDir dir;
  const fs::path source = memory / ("dunmarrow-wine-sharing-" + std::to_string(GetCurrentProcessId()));
  test::write_file(source, std::string(100000, 'm'));
  expect_shared(source, dir / "copied.pak", SharedAs::copy);
  fs::remove(source, ec);
}

}  // namespace
}  // namespace launcher::install
