// Folders and files of the install module's Win32 layer at the paths Windows
// treats specially: past 260 characters, folders that exist already, a drive
// root, and names that are device names in the Win32 namespace. The Windows
// test build's C runtime refuses '?' in a stat call as Windows' does, so a
// long path that reached std::filesystem would fail here as on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "install/files.h"
#include "support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path past_260_characters(const fs::path& root) {
  fs::path deep = root;
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  return deep;
}

TEST(Win32Folders, MakeFoldersCreatesWhatIsMissingAndTakesWhatExists) {
  test::TempDir root;
  const fs::path deep = past_260_characters(root.path());
  ASSERT_GT(deep.native().size(), 300u);
  struct Case {
    std::string what;
    fs::path given;
    fs::path made;
  };
  const std::vector<Case> cases{
      {"a new folder and its parents", root / "game" / "versions" / "1.0", root / "game" / "versions" / "1.0"},
      {"the same folder again", root / "game" / "versions" / "1.0", root / "game" / "versions" / "1.0"},
      {"a folder that exists", root.path(), root.path()},
      {"a path past 260 characters", deep, deep},
      {"the same long path again", deep, deep},
      {"a folder inside the long one", deep / "more", deep / "more"},
      {"a drive's root", root.path().root_path(), root.path().root_path()},
      {"forward slashes, . and ..", root / "x/./old/../y/", root / "x" / "y"},
  };
  for (const Case& c : cases) {
    Status made = install::make_folders(c.given);
    EXPECT_TRUE(made) << c.what << ": " << made.error().chain_text();
    EXPECT_TRUE(install::is_real_folder(c.made)) << c.what;
  }
  EXPECT_FALSE(fs::exists(root / "x" / "old")) << ".. is resolved, not created";
}

TEST(Win32Folders, MakeFoldersRefusesAFileInTheWay) {
  test::TempDir root;
  test::write_file(root / "taken", "a file");
  for (const fs::path& given : {root / "taken", root / "taken" / "below"}) {
    Status made = install::make_folders(given);
    ASSERT_FALSE(made) << given;
    EXPECT_FALSE(made.error().message().empty());
  }
  EXPECT_EQ(test::read_file(root / "taken"), "a file");
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// GetFullPathNameW turns a last component that is a device name into the
// device (\\.\CON); through the install layer it names a file in its folder.
TEST(Win32Folders, ALastComponentThatIsADeviceNameStaysAFileInItsFolder) {
  for (const std::string name : {"CON", "nul .txt", "NUL.txt", "aux.log", "COM1", "LPT1.dat", "CONIN$", "CONOUT$"}) {
    test::TempDir folder;
    Result<UniqueFd> created = install::create_new_file(folder / name, false);
    ASSERT_TRUE(created.has_value()) << name << ": " << created.error().chain_text();
    ASSERT_TRUE(write_all(created->get(), "bytes of " + name)) << name;
    ASSERT_TRUE(install::flush_and_close(std::move(*created))) << name;
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{name});
    EXPECT_TRUE(install::is_existing_file(folder / name)) << name;
    Result<std::string> read = read_whole_file(folder / name);
    ASSERT_TRUE(read.has_value()) << name << ": " << read.error().chain_text();
    EXPECT_EQ(*read, "bytes of " + name);
    Status removed = install::remove_file(folder / name);
    EXPECT_TRUE(removed) << name << ": " << removed.error().chain_text();
    EXPECT_TRUE(names_in(folder.path()).empty()) << name;
  }
}

TEST(Win32Folders, AFolderNamedLikeADeviceIsAFolderInItsParent) {
  test::TempDir root;
  ASSERT_TRUE(install::make_folders(root / "PRN"));
  EXPECT_TRUE(install::is_real_folder(root / "PRN"));
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"PRN"});
  ASSERT_TRUE(install::rename_path(root / "PRN", root / "AUX"));
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"AUX"});
  EXPECT_TRUE(install::remove_tree(root / "AUX"));
  EXPECT_TRUE(names_in(root.path()).empty());
}

}  // namespace
}  // namespace launcher
