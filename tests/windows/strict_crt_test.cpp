// The Windows test build's C runtime refuses '?' and '*' in the stat family
// as msvcrt does on Windows, both for std::filesystem and for direct calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(StrictCrt, StatRefusesWildcardsAsWindowsDoes) {
  test::TempDir folder;
  const std::wstring plain = folder.path().native();
  const std::wstring verbatim = L"\\\\?\\" + plain;

  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(plain, ec)) << ec.message();
  EXPECT_FALSE(fs::is_directory(verbatim, ec)) << "a \\\\?\\ path is refused, even for a folder that exists";

  struct _stat64 info {};
  EXPECT_EQ(_wstat64(plain.c_str(), &info), 0);
  errno = 0;
  EXPECT_EQ(_wstat64(verbatim.c_str(), &info), -1);
  EXPECT_EQ(errno, ENOENT);
  const std::string narrow = folder.path().string();
  EXPECT_EQ(_stat64(narrow.c_str(), &info), 0);
  errno = 0;
  EXPECT_EQ(_stat64((narrow + "\\?").c_str(), &info), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace launcher
