/*
 * Checks how a picked folder becomes the install root: the folder itself or a Dunmarrow
 * sub-folder, created when missing and probed for writing, or else an error. Tests that need a
 * scene build it in a fresh temporary folder, make the call, then inspect both the result and the
 * disk. The expected causes are Linux error texts. One test lowers a process-wide limit, which has
 * to be restored before anything else opens a file.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "settings/settings.h"
#include "support/temp_dir.h"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

// The directory test comes first because fs::is_empty throws on a path that does not exist.
bool is_empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

TEST(PrepareInstallRoot, PicksFolderOrSubFolderAndCreatesIt) {
  struct Case {
    std::string label;
    // A plain function pointer, so the lambdas cannot capture and must get the folder as a
    // parameter.
    void (*setup)(const fs::path& games);
    std::string want;  // relative to the picked folder "Games"
  };
  // The picked folder is used as it is when it is missing, empty, or holds a launcher entry of the
  // right kind. Kind matters as well as name: a folder called versions keeps Games as the root,
  // while a file called versions leads to Games/Dunmarrow. An empty launcher.log is enough to
  // count.
  const Case cases[] = {
      {"missing folder", [](const fs::path&) {}, ""},
      {"missing parents", [](const fs::path&) {}, ""},
      {"empty folder", [](const fs::path& g) { fs::create_directories(g); }, ""},
      {"unrelated content", [](const fs::path& g) { test::write_file(g / "notes.txt", "x"); }, "Dunmarrow"},
      {"versions folder", [](const fs::path& g) { fs::create_directories(g / "versions"); }, ""},
      {"settings file", [](const fs::path& g) { test::write_file(g / "launcher-settings.json", "{}"); }, ""},
      {"launcher log", [](const fs::path& g) { test::write_file(g / "launcher.log", ""); }, ""},
      {"versions is a file", [](const fs::path& g) { test::write_file(g / "versions", ""); }, "Dunmarrow"},
      {"launcher.log is a folder", [](const fs::path& g) { fs::create_directories(g / "launcher.log"); }, "Dunmarrow"},
      {"sub-folder already there", [](const fs::path& g) { fs::create_directories(g / "Dunmarrow" / "x"); },
       "Dunmarrow"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The label selects the deeper path here, so renaming that row would quietly turn it into a
    // second "missing folder" case.
    const fs::path games = c.label == "missing parents" ? dir / "deep" / "er" / "Games" : dir / "Games";
    c.setup(games);
    auto root = prepare_install_root(games);
    ASSERT_TRUE(root) << c.label << ": " << root.error().chain_text();
    // Appending an empty path would add a trailing separator, and "Games/" does not compare equal
    // to "Games".
    const fs::path want = c.want.empty() ? games : games / c.want;
    EXPECT_EQ(*root, want) << c.label;
    EXPECT_TRUE(fs::is_directory(want)) << c.label;
    // The writability probe is gone again.
    for (const auto& e : fs::directory_iterator(want)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << c.label;
    }
  }
}

TEST(PrepareInstallRoot, RefusesRelativePathsAndWholeDrive) {
  struct Case {
    fs::path folder;
    std::string message;
  };
  // An empty path counts as relative. /tmp/.. leads back to the root, so it gets the same refusal
  // as a plain slash.
  const Case cases[] = {
      {"Games", "choose a full path, like /home/you/Games/Dunmarrow"},
      {"./Games", "choose a full path, like /home/you/Games/Dunmarrow"},
      {"", "choose a full path, like /home/you/Games/Dunmarrow"},
      {"/", "choose a folder, not a whole drive"},
      {"//", "choose a folder, not a whole drive"},
      {"/tmp/..", "choose a folder, not a whole drive"},
  };
  for (const Case& c : cases) {
    auto root = prepare_install_root(c.folder);
    ASSERT_FALSE(root) << c.folder;
    EXPECT_EQ(root.error().message(), c.message) << c.folder;
  }
}

TEST(PrepareInstallRoot, FileInTheWayCannotBeCreated) {
  struct Case {
    std::string picked;   // relative to the temp folder
    std::string blocked;  // the root it tries to create
    std::string cause;
  };
  // Picking a file does not fall back to a sub-folder: the path in the error is the picked one in
  // both rows.
  const Case cases[] = {
      {"file", "file", "Not a directory (os error 20)"},
      {"file/sub", "file/sub", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "file", "in the way");
    auto root = prepare_install_root(dir / c.picked);
    ASSERT_FALSE(root) << c.picked;
    EXPECT_EQ(root.error().chain_text(), "can't create " + (dir / c.blocked).string() + ": " + c.cause);
    EXPECT_EQ(test::read_file(dir / "file"), "in the way");
  }
}

// Permission bits do not stop root, so the probe is made to fail by allowing
// no new file descriptor at all.
TEST(PrepareInstallRoot, ProbeFailureNamesTheFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "Games");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit drops; the hard limit stays as saved, so the process may raise the soft
  // one again.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  // The result is kept and checked only after the limit is back. A failing ASSERT returns at once
  // and would otherwise leave later tests unable to open files.
  auto root = prepare_install_root(dir / "Games");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().chain_text(),
            "can't write to " + (dir / "Games").string() + ": Too many open files (os error 24)");
  // Listing the folder needs a descriptor itself, so this too depends on the restored limit.
  EXPECT_TRUE(is_empty_folder(dir / "Games"));
}

}  // namespace
}  // namespace launcher::settings
