// Telling whether a game runs, with real processes of the sample game.
#include "headless/game_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// POSIX has the program declare environ itself; it is passed on so that the sample inherits this
// test's environment.
extern char** environ;

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;

// Starts the sample game from `exe` as a child of this test.
system::GameProcess start_sample(const fs::path& exe) {
  // The lifetime bounds a sample that no signal reaches, should a test stop early.
  std::vector<std::string> args{exe.string(), "--sample-lifetime-ms=20000"};
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the spawn; posix_spawn needs the
  // null at the end.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return system::GameProcess(pid);
}

TEST(GameLaunch, WatchedChildCountsUntilItEndsAndItsExitIsNotLost) {
  test::TempDir root;  // no versions folder: only the watched child can count
  system::GameProcess game = start_sample(SAMPLE_GAME);
  EXPECT_TRUE(is_game_running(root.path(), &game));
  EXPECT_FALSE(is_game_running(root.path(), nullptr));

  ::kill(game.pid(), SIGTERM);
  // A signal ends the game a moment later, so the test polls, for about 20 seconds at most.
  for (int i = 0; i < 2000 && is_game_running(root.path(), &game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(is_game_running(root.path(), &game));
  // The check left the ended child for its owner to read.
  Result<std::optional<system::GameExit>> ended = game.try_wait();
  ASSERT_TRUE(ended.has_value()) << ended.error().chain_text();
  ASSERT_TRUE(ended->has_value());
  // An exit status can be collected only once: had is_game_running collected it, the signal could
  // not be read here.
  EXPECT_EQ((*ended)->signal, SIGTERM);
}

TEST(GameLaunch, GameUnderVersionsCountsAndNamesItsVersionFolder) {
  test::TempDir tmp;
  // The root is resolved because the system reports a running program's path with links resolved.
  fs::path root = fs::canonical(tmp.path());
  fs::path exe = root / "versions" / "1.4" / "Dunmarrow" / "Dunmarrow.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(SAMPLE_GAME, exe);
  system::GameProcess game = start_sample(exe);
  std::vector<fs::path> running;
  for (int i = 0; i < 2000 && running.empty(); ++i) {
    running = system::find_running_games(root);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(is_game_running(root, nullptr));
  // The name is the path component right below versions: .../versions/1.4/Dunmarrow/Dunmarrow.exe
  // gives 1.4.
  EXPECT_EQ(running_version_folders(root, running), std::vector<std::string>{"1.4"});
  ::kill(game.pid(), SIGKILL);
  (void)game.wait();

  // Neither a game outside versions nor the bare versions folder has such a component.
  const std::vector<fs::path> elsewhere{root / "other" / "Dunmarrow.exe", root / "versions"};
  EXPECT_TRUE(running_version_folders(root, elsewhere).empty());
}

}  // namespace
}  // namespace launcher::headless
