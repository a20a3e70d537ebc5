// An install root that was a folder of the player's, such as a home folder,
// whose "Downloads" is the launcher's "downloads" where names ignore case:
// the clean-ups and the uninstall remove only what the launcher made, and
// keep every folder that still holds anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download/download.h"
#include "install/layout.h"
#include "install/verify.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

const std::vector<std::string> kPlayers{
    "downloads/holiday.mp4.part", "downloads/keep.txt", "versions/notes/plan.txt", "versions/1.2-beta/a.txt",
    "versions/todo.part",         "versions/1.2",       "current.txt"};

const std::vector<std::string> kPlayersTree{"current.txt",
                                            "downloads",
                                            "downloads/holiday.mp4.part",
                                            "downloads/keep.txt",
                                            "versions",
                                            "versions/1.2",
                                            "versions/1.2-beta",
                                            "versions/1.2-beta/a.txt",
                                            "versions/notes",
                                            "versions/notes/plan.txt",
                                            "versions/todo.part"};

// The player's files beside two installed versions, a staging leftover, a
// partial download and the pointer.
void make_shared_root(const std::filesystem::path& root) {
  for (const std::string& name : kPlayers) test::write_file(root / name, "mine");
  for (const char* version : {"1.3", "1.4"}) {
    test::write_file(version_folder(root, version) / "Dunmarrow" / "Dunmarrow.exe", "game");
  }
  test::write_file(root / "versions/.staging-Ab12Cd/contents/a", "x");
  test::write_file(root / "downloads/Dunmarrow-Windows.zip.0123456789abcdef.part", "x");
  test::write_file(root / "current", R"({"current":"1.4","previous":"1.3"})");
}

void expect_players_files_intact(const std::filesystem::path& root) {
  for (const std::string& name : kPlayers) EXPECT_EQ(test::read_file(root / name), "mine") << name;
}

TEST(ForeignFiles, CleanUpLeavesThePlayersFiles) {
  test::TempDir root;
  make_shared_root(root.path());
  EXPECT_TRUE(download::remove_stale_partials(root / "downloads", {}));
  EXPECT_TRUE(prune_versions(root.path(), Pointer{}, {}));
  std::vector<std::string> expected = kPlayersTree;
  expected.push_back("current");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::list_tree(root.path()), expected);
  expect_players_files_intact(root.path());
}

TEST(ForeignFiles, UninstallLeavesThePlayersFilesAndTheirFolders) {
  test::TempDir root;
  make_shared_root(root.path());
  ASSERT_TRUE(remove_game_files(root.path()));
  EXPECT_EQ(test::list_tree(root.path()), kPlayersTree);
  expect_players_files_intact(root.path());

  // A file named like the pointer that does not read as one is the player's too.
  test::TempDir home;
  test::write_file(home / "current", "the player's own notes");
  ASSERT_TRUE(remove_game_files(home.path()));
  EXPECT_EQ(test::list_tree(home.path()), (std::vector<std::string>{"current", "versions"}));
}

TEST(ForeignFiles, UninstallRemovesTheDownloadsFolderWhenOnlyItsOwnFilesWereThere) {
  test::TempDir root;
  test::write_file(root / "downloads/Dunmarrow-Windows.zip.0123456789abcdef.part", "x");
  test::write_file(root / "downloads/Dunmarrow-Windows.zip.fedcba9876543210.part", "x");
  ASSERT_TRUE(remove_game_files(root.path()));
  EXPECT_EQ(test::list_tree(root.path()), std::vector<std::string>{"versions"});
}

}  // namespace
}  // namespace launcher::install
