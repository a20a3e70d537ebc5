// The launcher updating itself end to end: the real program, installed in a
// temporary root and started in window mode under the test display, meets a
// release on the loopback that announces launcher 4. A stand-in successor
// records what it was started with; the real program served as launcher 4
// shows what a successor does after the update. What the window shows is
// read from the screen and compared with the screenshot harness's drawing of
// the same notice.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/sha256.h"
#include "gui/launcher_program.h"
#include "gui/screenshot_support.h"
#include "support/child_process.h"
#include "support/launcher_notices.h"
#include "support/release_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::read_file;
using launcher::test::ReleaseServer;
using launcher::test::site_notice;
using launcher::test::TempDir;
using launcher::test::wait_until;
using test::kLaunch;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class LauncherUpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    fs::copy_file(LAUNCHER_BINARY, exe);
    ::chmod(exe.c_str(), 0755);
    exe = fs::canonical(exe);
  }

  // Successors run in sessions of their own, out of reach of the process
  // that started the first launcher.
  void TearDown() override {
    EXPECT_TRUE(launcher::test::end_processes_running_from(dir.path())) << "launchers of this test still run";
  }

  // Publishes the sample release announcing launcher `version`, with `bytes`
  // served as this platform's launcher file and described as `listed`
  // (those bytes unless given).
  void announce(std::uint32_t version, const std::string& bytes, std::optional<std::string> listed = std::nullopt) {
    test::publish_sample_release(server, dir / "scratch", "1.0", {"--launcher", std::to_string(version)});
    std::string manifest = read_file(dir / "scratch" / "1.0" / "release" / "manifest.json");
    const std::string described = listed.value_or(bytes);
    manifest.erase(manifest.rfind('}'));
    manifest += fmt::format(
        R"(, "launchers": {{"linux": {{"file": "dunmarrow-launcher-v{}", "sha256": "{}", "size": {}}}}}}})", version,
        sha256_hex(described), described.size());
    server.put("/downloads/manifest.json", manifest);
    server.put(launcher_path(version), bytes);
  }

  static std::string launcher_path(std::uint32_t version) {
    return fmt::format("/downloads/dunmarrow-launcher-v{}", version);
  }

  // The installed launcher started with the arguments below, `extra` before
  // the game's.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{exe.string()};
    args.insert(args.end(), own_args.begin(), own_args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--", "-windowed"});
    return std::make_unique<ChildProcess>(
        exe.string(), args,
        ChildOptions{.env = test::launcher_environment(
                         dir.path(), {{"STAND_IN_RECORD", record.string()},
                                      {"STAND_IN_LOCK", (root / "launcher.lock").string()}}),
                     .fd3 = {}});
  }

  std::string log() const { return read_file(root / "launcher.log"); }
  bool log_shows(const std::string& line, std::chrono::milliseconds limit = kLaunch) const {
    return wait_until([&] { return log().find(line) != std::string::npos; }, limit);
  }

  // Waits until `window` shows `notice` in its toast, drawn as the
  // screenshot harness draws it: the band through the toast's middle, from
  // its left edge to its close button, the same pixel for pixel (within a
  // few levels: the toast lets the backdrop show through a little).
  void expect_notice_on_screen(const std::string& window, const std::string& notice) {
    test::Shot expected = test::screenshot({"app", "--state", "install", "--notice", notice, "--frames", "3"});
    const ImRect close = expected.rect("target.notice_close");
    ASSERT_GT(close.GetWidth(), 0) << "the harness drew no notice";
    const int x0 = 44, x1 = static_cast<int>(close.Max.x), y0 = static_cast<int>(close.Min.y),
              y1 = static_cast<int>(close.Max.y);
    std::string difference = "nothing read";
    bool shown = wait_until(
        [&] {
          std::optional<Image> seen = test::window_pixels(window);
          if (!seen) return false;
          if (seen->width != expected.image.width || seen->height != expected.image.height) {
            difference = fmt::format("a {}x{} window", seen->width, seen->height);
            return false;
          }
          int differing = 0;
          for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
              const Color a = test::Shot::pixel_of(*seen, static_cast<float>(x), static_cast<float>(y));
              const Color b = expected.pixel(static_cast<float>(x), static_cast<float>(y));
              if (test::near(a, b, 12)) continue;
              if (differing++ == 0) {
                difference = fmt::format("({}, {}) is {},{},{} instead of {},{},{}", x, y, a.r, a.g, a.b, b.r, b.g, b.b);
              }
            }
          }
          if (differing == 0) return true;
          difference = fmt::format("{} pixels differ; first {}", differing, difference);
          return false;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(shown) << "the notice \"" << notice << "\" is not on screen: " << difference;
  }

  TempDir dir;
  ReleaseServer server;
  const fs::path root = dir / "root";
  fs::path exe = root / "dunmarrow-launcher";  // the installed launcher, resolved once copied
  const fs::path record = dir / "successor-record";
  // A hand-over's wait for the lock, which a successor must not inherit.
  const std::vector<std::string> own_args{"--install-dir", root.string(), "--base-url", server.base_url(),
                                          "--wait-for-lock"};
  const std::string original = read_file(LAUNCHER_BINARY);
  const std::string stand_in = read_file(STAND_IN_LAUNCHER);
};

TEST_F(LauncherUpdateWindow, NewerLauncherTakesOverWithTheLaunchersArguments) {
  announce(4, stand_in);
  auto launcher = start();

  std::optional<launcher::test::ChildExit> exit = launcher->wait(kLaunch);
  ASSERT_TRUE(exit) << "the launcher did not close after updating itself\n" << log();
  EXPECT_EQ(exit->code, 0) << launcher->err();
  std::optional<launcher::test::StandInRecord> successor = launcher::test::wait_for_stand_in(record);
  ASSERT_TRUE(successor) << "the new launcher did not start\n" << log();
  // Its own arguments with the hand-over's dropped, the update's added
  // before the game's.
  EXPECT_THAT(successor->args, ElementsAre("--install-dir", root.string(), "--base-url", server.base_url(),
                                           "--after-self-update", "3", "--", "-windowed"));
  EXPECT_EQ(successor->lock, "held") << "the lock was let go before the new launcher started";
  EXPECT_EQ(successor->sid, successor->pid) << "the new launcher runs in a session of its own";
  // Nothing of the window's (its display connection, the log, the lock) reaches it.
  EXPECT_EQ(successor->fds, "");
  EXPECT_TRUE(successor->stdin_empty);

  EXPECT_TRUE(read_file(exe) == stand_in);
  EXPECT_TRUE(read_file(exe.string() + ".old") == original);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(server.count(launcher_path(4)), 1u);
  const std::string lines = log();
  EXPECT_THAT(lines, HasSubstr("INFO  first frame shown\n"));
  EXPECT_THAT(lines, HasSubstr("INFO  updating the launcher from v3 to v4\n"));
  EXPECT_THAT(lines, HasSubstr("INFO  launcher replaced; backup at " + exe.string() + ".old\n"));
  EXPECT_THAT(lines, HasSubstr("INFO  restarting into launcher v4\n"));
  EXPECT_THAT(lines, HasSubstr("INFO  the launcher window closed\n"));
}

// A real program served as launcher 4: this build, or the release file that
// players download (DUNMARROW_RELEASE_FILE, set by the test command). Either
// still calls itself 3, so after the restart the manifest names a newer
// launcher again.
class RealSuccessor : public LauncherUpdateWindow, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Programs, RealSuccessor, ::testing::Values("development_build", "release_file"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(RealSuccessor, RemovesTheBackupAndDoesNotUpdateAgain) {
  std::string successor = original;
  if (GetParam() == std::string("release_file")) {
    const char* release_file = std::getenv("DUNMARROW_RELEASE_FILE");
    if (release_file == nullptr || *release_file == '\0') GTEST_SKIP() << "no release file was given to this build";
    successor = read_file(release_file);
    ASSERT_FALSE(successor.empty()) << release_file;
  }
  announce(4, successor);
  auto launcher = start();
  std::optional<launcher::test::ChildExit> exit = launcher->wait(kLaunch);
  ASSERT_TRUE(exit) << log();
  EXPECT_EQ(exit->code, 0) << launcher->err();

  const fs::path backup = exe.string() + ".old";
  EXPECT_TRUE(launcher::test::wait_for_file_gone(backup, kLaunch)) << "the new launcher left the backup\n" << log();
  EXPECT_TRUE(log_shows("INFO  removed dunmarrow-launcher.old\n"));
  EXPECT_TRUE(log_shows("WARN  launcher v4 is available; not self-updating (restarted: true)\n"));
  EXPECT_EQ(server.count(launcher_path(4)), 1u) << "the new launcher downloaded itself again";
  const std::vector<pid_t> running = launcher::test::processes_running_from(root);
  ASSERT_EQ(running.size(), 1u) << "the new launcher is not running\n" << log();
  expect_notice_on_screen(
      test::launcher_window(running.front()),
      fmt::format("The launcher updated itself but still isn't the newest. Download the latest launcher from {}.",
                  SITE_HOST));
}

TEST_F(LauncherUpdateWindow, RestartedLauncherDoesNotUpdateAgain) {
  announce(5, stand_in);
  auto launcher = start({"--after-self-update", "3"});
  const std::string window = test::launcher_window(launcher->pid());
  ASSERT_FALSE(window.empty()) << launcher->err();
  EXPECT_TRUE(log_shows("WARN  launcher v5 is available; not self-updating (restarted: true)\n")) << log();
  expect_notice_on_screen(
      window,
      fmt::format("The launcher updated itself but still isn't the newest. Download the latest launcher from {}.",
                  SITE_HOST));
  EXPECT_EQ(server.count(launcher_path(5)), 0u);
  EXPECT_FALSE(launcher->wait(std::chrono::milliseconds(0))) << "the launcher closed";
  EXPECT_FALSE(fs::exists(record)) << "a successor was started";
  EXPECT_TRUE(read_file(exe) == original);
}

TEST_F(LauncherUpdateWindow, FailedUpdateKeepsTheRunningLauncher) {
  std::string damaged = stand_in;
  damaged.back() ^= 0x5a;
  struct Case {
    std::string what;
    std::string served;
    std::optional<std::string> listed;
    bool pause;  // the player cancels the download while the server holds it
    std::string warning;
    std::string notice;
  };
  const std::vector<Case> cases{
      {"checksum mismatch", stand_in, damaged, false, "launcher update failed: SHA-256 checksum mismatch",
       site_notice("The download was damaged on the way, so it was thrown away. Please try again.")},
      {"not a program", "neither a program nor a script", std::nullopt, false,
       "launcher update failed: starting " + exe.string() + ": Exec format error (os error 8)",
       site_notice("Starting " + exe.string() + ".")},
      {"paused", stand_in, std::nullopt, true, "launcher update failed: cancelled",
       "Launcher update paused. It continues next time you open the launcher."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root / "launcher.log");
    announce(4, c.served, c.listed);
    if (c.pause) server.hold(launcher_path(4), 0);
    auto launcher = start();
    const std::string window = test::launcher_window(launcher->pid());
    ASSERT_FALSE(window.empty()) << launcher->err();

    if (c.pause) {
      // Where the status block puts its "Cancel" link while the launcher's
      // download has received nothing yet.
      test::Shot status = test::screenshot({"app", "--state", "launcher-download", "--size-bytes",
                                            std::to_string(c.served.size()), "--frames", "3"});
      const ImVec2 cancel = status.rect("target.Cancel").GetCenter();
      ASSERT_TRUE(wait_until([&] { return server.count(launcher_path(4)) > 0; }, kLaunch)) << log();
      EXPECT_TRUE(wait_until(
          [&] {
            test::click(window, cancel.x, cancel.y);
            return log().find("launcher update failed") != std::string::npos;
          },
          std::chrono::seconds(30)))
          << "the Cancel link did nothing\n"
          << log();
    }
    ASSERT_TRUE(log_shows("WARN  " + c.warning)) << log();
    expect_notice_on_screen(window, c.notice);
    EXPECT_FALSE(launcher->wait(std::chrono::milliseconds(0))) << "the launcher closed";
    EXPECT_TRUE(read_file(exe) == original) << "the running launcher was not kept";
    EXPECT_FALSE(fs::exists(exe.string() + ".old"));
    EXPECT_FALSE(fs::exists(record)) << "a successor was started";
    EXPECT_THAT(log(), Not(HasSubstr("restarting into launcher")));
    if (c.pause) {
      // Kept for the next start to resume.
      EXPECT_TRUE(fs::exists(root / ("dunmarrow-launcher-v4." + sha256_hex(c.served).substr(0, 16) + ".part")));
    }
    test::expect_lock_held(dir.path(), root, server.base_url());
    server.release_hold();
  }
}

}  // namespace
}  // namespace launcher::gui
