// Telling whether a game runs, with real processes of the sample game.
#include "engine/game_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// Starts real copies of the sample game and checks how the engine finds, names and launches them.
// start_sample spawns a child directly, so the first two tests can look for a process that the
// launcher code did not start itself. The last test goes through launch_with_fallback and compares
// both its result and what it writes to standard error, caught by capture_stderr. Each process
// started is waited for or read before its test ends. POSIX leaves the declaration of environ to
// the program, and the spawn call passes it on so the child gets this test's environment.
extern char** environ;

namespace launcher::engine {
namespace {

namespace fs = std::filesystem;

// Starts the sample game from `exe` as a child of this test.
system::GameProcess start_sample(const fs::path& exe) {
  // argv will point into these strings, so args must neither change nor go out of scope before the
  // spawn.
  std::vector<std::string> args{exe.string(), "--sample-lifetime-ms=20000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is the child's standard output; sending it to /dev/null keeps it out of the
  // test's own output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return system::GameProcess(pid);
}

TEST(GameLaunch, WatchedChildCountsUntilItEndsAndItsExitIsNotLost) {
  test::TempDir root;  // no versions folder: only the watched child can count
  system::GameProcess game = start_sample(SAMPLE_GAME);
  EXPECT_TRUE(is_game_running(root.path(), &game));
  // The same root without the watched child finds nothing, so the result above came from the child
  // alone.
  EXPECT_FALSE(is_game_running(root.path(), nullptr));

  ::kill(game.pid(), SIGTERM);
  // Ending takes a moment after the signal. The loop allows 2000 rounds of 10 ms, about 20
  // seconds, before the check below decides.
  for (int i = 0; i < 2000 && is_game_running(root.path(), &game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(is_game_running(root.path(), &game));
  // The check left the ended child for its owner to read.
  Result<std::optional<system::GameExit>> ended = game.try_wait();
  ASSERT_TRUE(ended.has_value()) << ended.error().chain_text();
  ASSERT_TRUE(ended->has_value());
  // SIGTERM as the cause shows that the signal ended the game, and that its exit status had not
  // been collected by is_game_running.
  EXPECT_EQ((*ended)->signal, SIGTERM);
}

TEST(GameLaunch, GameUnderVersionsCountsAndNamesItsVersionFolder) {
  test::TempDir tmp;
  // With symbolic links resolved, a process's real path can be matched against root even where the
  // temporary folder is reached through a link.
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
  // From root/versions/1.4/Dunmarrow/Dunmarrow.exe only the folder right below versions is named,
  // hence "1.4".
  EXPECT_EQ(running_version_folders(root, running), std::vector<std::string>{"1.4"});
  ::kill(game.pid(), SIGKILL);
  (void)game.wait();

  // The first path lies outside versions; the second is versions itself, with no version folder
  // after it. Neither may yield a name.
  const std::vector<fs::path> elsewhere{root / "other" / "Dunmarrow.exe", root / "versions"};
  EXPECT_TRUE(running_version_folders(root, elsewhere).empty());
}

// Runs `action` with standard error captured in a file and returns what it wrote.
template <class F>
std::string capture_stderr(const fs::path& file, F action) {
  // Text still buffered from before goes to the real standard error, not into the capture.
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  // Close-on-exec applies to this descriptor only. The copy dup2 makes on standard error does not
  // inherit the flag, so a game started by the action still has a standard error.
  int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(capture, 0);
  ::dup2(capture, STDERR_FILENO);
  ::close(capture);
  action();
  // Must come before the old descriptor is put back, or buffered output of the action would miss
  // the file.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return test::read_file(file);
}

TEST(GameLaunch, FallsBackOnlyToAUsableOtherPreviousVersion) {
  test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "root";
  // "2.0" starts; "2.1" and "2.2" are installed but cannot be run; "1.0" is not installed.
  for (const char* version : {"2.0", "2.1", "2.2"}) {
    fs::path exe = system::game_executable(root, version);
    fs::create_directories(exe.parent_path());
    fs::copy_file(SAMPLE_GAME, exe);
    // Without an execute bit the kernel refuses to run the file, for root too, so the result does
    // not depend on who runs the test.
    if (std::string_view(version) != "2.0") {
      fs::permissions(exe, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
  }
  const auto refused = [&](const char* version) {
    return "starting " + system::game_executable(root, version).string() + ": Permission denied (os error 13)";
  };
  struct Case {
    std::string version;
    install::Pointer pointer;
    std::optional<std::string> started;  // none: the launch fails
    std::string error;                   // the failure's chain text
    std::string fallback_line;           // written before the start line, if any
  };
  // The previous version is tried only if it differs from the requested one and is installed. With
  // previous "2.1" or "1.0" the first error comes back and no fallback line is written.
  const Case cases[] = {
      {"2.0", {"2.0", "2.1"}, "2.0", "", ""},
      {"2.1",
       {"2.1", "2.0"},
       "2.0",
       "",
       "Could not launch 2.1: " + refused("2.1") + ". Trying previous version 2.0.\n"},
      {"2.1", {"2.1", std::nullopt}, std::nullopt, refused("2.1"), ""},
      {"2.1", {"2.1", "2.1"}, std::nullopt, refused("2.1"), ""},
      {"2.1", {"2.1", "1.0"}, std::nullopt, refused("2.1"), ""},
      // Both fail: the previous version's error is the one returned.
      {"2.1",
       {"2.1", "2.2"},
       std::nullopt,
       refused("2.2"),
       "Could not launch 2.1: " + refused("2.1") + ". Trying previous version 2.2.\n"},
  };
  const std::vector<std::string> args{"--sample-lifetime-ms=50"};
  for (const Case& c : cases) {
    // The result is made inside the captured action but examined after it, so it starts out empty
    // and is filled in place.
    std::optional<Result<LaunchedGame>> launched;
    const std::string err = capture_stderr(
        tmp / "stderr", [&] { launched.emplace(launch_with_fallback(root, c.pointer, c.version, args)); });
    const std::string label = c.version + " with previous " + c.pointer.previous.value_or("none");
    if (!c.started) {
      ASSERT_FALSE(launched->has_value()) << label;
      EXPECT_EQ(launched->error().chain_text(), c.error) << label;
      EXPECT_EQ(err, c.fallback_line) << label;
      continue;
    }
    ASSERT_TRUE(launched->has_value()) << label << ": " << launched->error().chain_text();
    // The first star opens the optional, the second the Result; both were checked above.
    LaunchedGame& game = **launched;
    EXPECT_EQ(game.version, *c.started) << label;
    EXPECT_EQ(err, c.fallback_line + "Starting Dunmarrow " + *c.started + " (PID " +
                       std::to_string(game.process.pid()) + ").\n")
        << label;
    // Waits for the short-lived game to end, so no child outlives its row.
    EXPECT_TRUE(game.process.wait().has_value()) << label;
  }
}

}  // namespace
}  // namespace launcher::engine
