// The Windows release tool under Wine against the Linux one: from the same
// game folders, key, date and SOURCE_DATE_EPOCH both publish the very same
// release folder, byte for byte, so a studio may publish from either system.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "headless/release_tool.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "wine/wine_paths.h"

namespace launcher::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* EPOCH = "1767225600";  // 2026-01-01 00:00:00 UTC

class ReleaseToolWine : public ::testing::Test {
 protected:
  // The Windows tool run to its end under Wine with `args`.
  headless::ToolRun run_windows(const std::vector<std::string>& args) {
    std::vector<std::string> argv{wine_, tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildOptions options;
    options.env = test::environment_with({{"SOURCE_DATE_EPOCH", EPOCH}});
    test::ChildResult result = test::run_child(wine_, argv, options, 180s);
    EXPECT_TRUE(result.exit.has_value()) << "the Windows release tool did not finish";
    return {result.exit ? result.exit->code : -1, result.err, result.out};
  }

  // Game folders for both platforms, with nested folders, an empty folder
  // and a name outside ASCII.
  void make_games() {
    test::write_file(linux_game() / "Dunmarrow.exe", std::string("\x7f"
                                                                 "ELF linux game",
                                                                 15));
    test::write_file(linux_game() / "data" / "levels" / "one.map", std::string(70000, 'm'));
    test::write_file(linux_game() / "data" / "Caf\xc3\xa9.txt", "espresso\n");
    test::write_file(tmp_ / "windows" / "Dunmarrow.exe", "MZ windows game");
    test::write_file(tmp_ / "windows" / "data" / "one.map", std::string(5000, 'w'));
    fs::create_directories(tmp_ / "windows" / "saves");
  }

  // The release arguments, with paths as `path_of` names them.
  template <typename PathOf>
  std::vector<std::string> release_args(const fs::path& out, PathOf path_of) {
    return {"--game",          "linux=" + path_of(linux_game()),
            "--game",          "windows=" + path_of(tmp_ / "windows"),
            "--version",       "1.4.2",
            "--date",          "2026-12-24",
            "--out",           path_of(out),
            "--sign",          path_of(tmp_ / "key.pem"),
            "--launcher-file", "windows=" + path_of(tmp_ / "DunmarrowLauncher.exe"),
            "--exclude",       "*.pdb"};
  }

  // A folder name outside ASCII: the Windows tool's arguments are UTF-8.
  fs::path linux_game() const {
    return tmp_ /
           "linux Sp\xc3\xad"
           "el";
  }

  std::string wine_ = setting("WINE_PROGRAM");
  std::string tool_ = setting("WINDOWS_RELEASE_TOOL");
  test::TempDir tmp_;
};

TEST_F(ReleaseToolWine, PublishesTheSameReleaseAsTheLinuxTool) {
  make_games();
  test::write_file(tmp_ / "windows" / "Dunmarrow.pdb", "debug symbols, left out on both systems");
  // A launcher file whose version resource says this launcher's version.
  test::write_file(tmp_ / "DunmarrowLauncher.exe",
                   headless::pe_with_version({static_cast<std::uint16_t>(launcher::LAUNCHER_VERSION), 0, 0, 0}));
  headless::ToolRun key = run_windows({"--new-key", windows_path(tmp_ / "key.pem")});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  EXPECT_NE(key.out.find("DUNMARROW_RELEASE_KEY="), std::string::npos) << key.out;
  // Wine turns the key file's owner-only access list into no Unix
  // permissions at all; Windows itself lets its owner read it.
  fs::permissions(tmp_ / "key.pem", fs::perms::owner_read | fs::perms::owner_write);

  headless::ToolRun windows = run_windows(release_args(tmp_ / "out-windows", windows_path));
  ASSERT_EQ(windows.exit_code, 0) << windows.err << windows.out;
  headless::ToolRun linux_run = headless::make_release(
      tmp_.path(), release_args(tmp_ / "out-linux", [](const fs::path& p) { return p.string(); }),
      {{"SOURCE_DATE_EPOCH", EPOCH}});
  ASSERT_EQ(linux_run.exit_code, 0) << linux_run.err << linux_run.out;

  const auto published = headless::folder_contents(tmp_ / "out-windows");
  for (const char* name : {"manifest.json", "manifest.json.sig", "Dunmarrow-Linux.tar.gz", "Dunmarrow-Windows.zip",
                          "chunks/releases.txt"})
    EXPECT_TRUE(published.contains(name)) << name;
  EXPECT_EQ(published, headless::folder_contents(tmp_ / "out-linux"));
  // The key file written on Windows is the one OpenSSL signed with on Linux,
  // and what it signed is what the launcher checks.
  const std::string manifest = test::read_file(tmp_ / "out-windows" / "manifest.json");
  EXPECT_NE(manifest.find("\"1.4.2\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find(".pdb"), std::string::npos);
  // libarchive gives names outside ASCII only in a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const auto entries = headless::read_archive(tmp_ / "out-windows" / "Dunmarrow-Linux.tar.gz");
  std::setlocale(LC_CTYPE, "C");
  EXPECT_TRUE(entries.contains("Dunmarrow/data/Caf\xc3\xa9.txt"));
  EXPECT_FALSE(fs::exists(tmp_ / ".out-windows.release-lock")) << "the lock file stays behind";
}

TEST_F(ReleaseToolWine, RefusesWhatTheLinuxToolRefuses) {
  make_games();
  test::write_file(linux_game() / "audio" / "aux.cfg", "a Windows device name");
  headless::ToolRun run =
      run_windows({"--game", windows_path(linux_game()), "--version", "1.0", "--out", windows_path(tmp_ / "out")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("\"audio/aux.cfg\""), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(tmp_ / "out")) << "a failed run leaves no folder behind";

  // A Linux launcher file's version is its answer to --launcher-version,
  // which Windows cannot run: refused with the reason, before anything is written.
  fs::remove(linux_game() / "audio" / "aux.cfg");
  test::write_file(tmp_ / "dunmarrow-launcher", std::string("\x7f"
                                                            "ELF a Linux launcher",
                                                            21));
  run = run_windows({"--game", windows_path(linux_game()), "--version", "1.0", "--out", windows_path(tmp_ / "out"),
                     "--launcher-file", "linux=" + windows_path(tmp_ / "dunmarrow-launcher")});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Windows cannot run a Linux program"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(tmp_ / "out"));
}

// Runs into one folder at once: the second waits for the first, so each
// result is one whole release whose manifest names the archives beside it.
TEST_F(ReleaseToolWine, RunsIntoOneFolderOneAtATime) {
  make_games();
  const fs::path out = tmp_ / "out";
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<test::ChildProcess>> runs;
    int n = 0;
    for (const fs::path& game : {linux_game(), tmp_ / "windows"}) {
      test::ChildOptions options;
      options.env = test::environment_with({{"SOURCE_DATE_EPOCH", EPOCH}});
      const std::string version = "1." + std::to_string(round) + "." + std::to_string(n++);
      runs.push_back(std::make_unique<test::ChildProcess>(
          wine_,
          std::vector<std::string>{wine_, tool_, "--game", windows_path(game), "--version", version, "--out",
                                   windows_path(out), "--replace"},
          options));
    }
    for (auto& run : runs) {
      std::optional<test::ChildExit> exit = run->wait(180s);
      EXPECT_TRUE(exit && exit->code == 0) << run->err();
    }
    if (HasFailure()) return;
    headless::ToolRun checked = headless::make_release(tmp_.path(), {"--check", out.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.err << checked.out;
  }
}

}  // namespace
}  // namespace launcher::wine
