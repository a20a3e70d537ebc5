// The launcher's window end to end, on a sample release served on the
// loopback: the harness clicking through install, pause, resume and update on
// a live engine, and the real program under Xvfb, found and clicked with
// xdotool like a player would, starting the game with the player's options.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <stop_token>
#include <thread>

#include "gui/launcher_program.h"
#include "gui/screenshot_support.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::environment_with;
using launcher::test::ReleaseServer;
using launcher::test::run_child;
using launcher::test::TempDir;
using test::publish_sample_release;
using test::run_x_tool;
using test::x_tool;

bool installed(const fs::path& root, const std::string& version = "1.0") {
  return fs::exists(root / "versions" / version / "Dunmarrow" / "Dunmarrow.exe");
}

// A player who answered the launcher offer on an earlier start: it does not
// cover the screen this time.
void offer_answered(const fs::path& root, settings::Settings saved = {}) {
  saved.launcher_offer_dismissed = true;
  ASSERT_TRUE(settings::save_settings(settings::settings_path(root), saved));
}

TEST(LauncherWindow, InstallPauseResumeAndUpdateFromTheWindow) {
  TempDir dir;
  ReleaseServer server;
  const std::string archive = "/downloads/Dunmarrow-Linux.tar.gz";
  const std::size_t half = publish_sample_release(server, dir / "scratch") / 2;
  // The first download stops halfway until the player pauses it.
  server.hold(archive, half);
  const fs::path root = dir / "root", halfway = dir / "halfway", published = dir / "1.1-published";
  offer_answered(root);
  std::jthread watcher([&](std::stop_token stop) {
    // Tells the harness when the first half is on disk, so the pause keeps it…
    auto partial_at_half = [&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root / "downloads", ec)) {
        if (entry.path().extension() == ".part" && entry.file_size(ec) >= half) return true;
      }
      return false;
    };
    if (!launcher::test::wait_until([&] { return stop.stop_requested() || partial_at_half(); },
                                    std::chrono::minutes(1)) ||
        stop.stop_requested()) {
      return;
    }
    launcher::test::write_file(halfway, "");
    // …and, once 1.0 is in, offers 1.1 for the player to check again.
    if (!launcher::test::wait_until([&] { return stop.stop_requested() || installed(root); },
                                    std::chrono::minutes(1)) ||
        stop.stop_requested()) {
      return;
    }
    server.release_hold();
    publish_sample_release(server, dir / "scratch", "1.1");
    launcher::test::write_file(published, "");
  });
  // Real time, a frame every 20 ms: Install; Cancel halfway; Install again
  // (the notice tells how to go on); Check again; Update; until Play.
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--clicks",
                                      "main@action=install;Cancel@file=" + halfway.string() +
                                          ";main@notice;Check again@file=" + published.string() + ";main@action=update",
                                      "--until", "installed", "--dt", "0", "--interval", "20", "--frames", "4000"});
  watcher.request_stop();
  ASSERT_TRUE(shot.has("pressing.4")) << "not every click happened: " << shot.err;
  EXPECT_EQ(shot.per_frame("clicked"), (std::vector<std::string>{"Cancel", "Check again"}));
  EXPECT_EQ(shot.per_frame("sent"), (std::vector<std::string>{"Install", "Install", "Refresh", "Install"}));
  EXPECT_EQ(shot.value("action"), "play ");
  EXPECT_EQ(shot.value("status.title"), "Ready to play");
  EXPECT_TRUE(installed(root, "1.1"));
  EXPECT_NE(launcher::test::read_file(root / "current").find("1.1"), std::string::npos);
  // The pause kept the first half: the second request asked for the rest.
  const auto ranges = server.ranges(archive);
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], std::nullopt);
  ASSERT_TRUE(ranges[1].has_value());
  EXPECT_EQ(*ranges[1], "bytes=" + std::to_string(half) + "-");
}

TEST(LauncherWindow, AFailureIsExplainedDetailedAndDismissed) {
  TempDir dir;
  ReleaseServer server;
  publish_sample_release(server, dir / "scratch");
  server.remove("/downloads/Dunmarrow-Linux.tar.gz");
  const fs::path root = dir / "root";
  offer_answered(root);
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--clicks",
                                      "main@action=install;Details@;details_open_log@;details_close@;Open log@;Dismiss@",
                                      "--until", "clicked", "--dt", "0", "--interval", "20", "--frames", "1500", "--size", "1100x900"});
  ASSERT_TRUE(shot.has("pressing.5")) << "not every click happened: " << shot.value("status.title") << shot.err;
  // Nothing is installed, so the failure is only put away, not tried again.
  EXPECT_EQ(shot.per_frame("clicked"), (std::vector<std::string>{"Details", "Open log", "Dismiss"}));
  EXPECT_EQ(shot.per_frame("sent"), std::vector<std::string>{"Install"});
  EXPECT_FALSE(shot.per_frame("details").empty()) << "Details opens the error details";
  // The dialog's "Open log", then the status block's.
  EXPECT_EQ(shot.per_frame("opened"), std::vector<std::string>(2, (root / "launcher.log").string()));
  // After Dismiss the screen offers the installation again.
  EXPECT_EQ(shot.value("status.title"), "Ready to install");
  EXPECT_EQ(shot.value("action"), "install ");
}

// A stale server serves the release folder of an older release again: the
// window says so in plain words, downloads nothing and keeps the game playable.
TEST(LauncherWindow, AReplayedOlderReleaseIsRefusedInPlainWords) {
  TempDir dir;
  ReleaseServer server;
  const fs::path game = dir / "game", out = dir / "release", old_release = dir / "release-1.0";
  fs::create_directories(game);
  fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe");
  ::chmod((game / "Dunmarrow.exe").c_str(), 0755);
  auto publish = [&](const std::string& version) {
    auto made = run_child(MAKE_RELEASE, {MAKE_RELEASE, "--game", game.string(), "--version", version, "--out",
                                         out.string(), "--platform", "linux"});
    ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
  };
  auto serve = [&](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
      server.put("/downloads/" + entry.path().filename().string(), launcher::test::read_file(entry.path()));
  };
  server.put("/status", R"({"players_online": 12})");
  publish("1.0");  // serial 1
  fs::copy(out, old_release);
  publish("1.1");  // serial 2
  serve(out);
  const fs::path root = dir / "root";
  offer_answered(root);
  test::Shot installed_11 = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                              server.base_url(), "--home", (dir / "home").string(), "--clicks",
                                              "main@action=install", "--until", "installed", "--dt", "0",
                                              "--interval", "20", "--frames", "2000"});
  ASSERT_TRUE(installed(root, "1.1")) << installed_11.err;

  serve(old_release);
  const std::size_t archives = server.count("/downloads/Dunmarrow-Linux.tar.gz");
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--dt", "0",
                                      "--interval", "20", "--frames", "150"});
  EXPECT_EQ(shot.value("status.detail"),
            "The download server offered out-of-date release information, so the launcher ignored it and "
            "downloaded nothing. Please try again in a few minutes.")
      << shot.err;
  EXPECT_EQ(shot.value("status.title"), "Update unavailable") << "the server answered; the launcher is not offline";
  EXPECT_EQ(shot.value("status.line"), "text Can't update right now. You can still play DunMarrow 1.1.");
  EXPECT_EQ(shot.value("text.notes_message"),
            "Patch notes aren't available right now. You can still play the installed version.");
  EXPECT_EQ(shot.value("action"), "play ");
  EXPECT_EQ(server.count("/downloads/Dunmarrow-Linux.tar.gz"), archives) << "nothing of the older release was fetched";
  EXPECT_NE(launcher::test::read_file(root / "current").find("\"current\":\"1.1\""), std::string::npos);
}

TEST(LauncherWindow, TheSettingsPanelVerifiesAndUninstallsAfterAConfirmation) {
  TempDir dir;
  ReleaseServer server;
  publish_sample_release(server, dir / "scratch");
  const fs::path root = dir / "root";
  offer_answered(root);
  // Install; the gear; "Verify files" and its sentence once it is done;
  // "Uninstall…" and its confirmation; until the game is gone. The window is
  // tall enough for the panel to show its game files without scrolling.
  const std::string clicks =
      "main@action=install;gear@action=play;verify@;!wait@shown=verify_sentence;uninstall@;remove_game_files@;"
      "!wait@action=install";
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--clicks", clicks,
                                      "--until", "clicked", "--dt", "0", "--interval", "20", "--frames", "1500",
                                      "--size", "1100x900"});
  ASSERT_TRUE(shot.clicked_all(clicks)) << "not every click happened: " << shot.value("status.title") << " (sent "
                                         << fmt::format("{}", fmt::join(shot.per_frame("sent"), ", ")) << ") "
                                         << shot.err;
  EXPECT_EQ(shot.per_frame("sent"), (std::vector<std::string>{"Install", "Verify", "Uninstall"}));
  EXPECT_FALSE(installed(root));
  // The panel stayed open throughout, without its confirmation now.
  EXPECT_EQ(shot.value("modal"), "settings");
  EXPECT_FALSE(shot.has("target.uninstall_confirmation"));
}

TEST(LauncherWindow, TheProgramOpensItsWindowInstallsAndPlays) {
  TempDir dir;
  ReleaseServer server;
  publish_sample_release(server, dir / "scratch");
  const fs::path root = dir / "root";
  // The player's game options, saved before the launcher starts.
  settings::Settings saved;
  saved.game_options.realistic_characters = true;
  saved.game_options.capes = true;
  saved.game_options.rain = settings::RainMode::light;
  saved.game_options.extra_arguments = R"("two words" -mmo-real-tune fog=0)";
  offer_answered(root, saved);
  ChildProcess launcher(LAUNCHER_BINARY,
                        {LAUNCHER_BINARY, "--install-dir", root.string(), "--base-url", server.base_url(), "--",
                         "--from-the-command-line"},
                        ChildOptions{.env = test::launcher_environment(dir.path()), .fd3 = {}});
  // The window as the desktop sees it: found by its class, named, sized, limited, with its icon.
  std::string id = x_tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--class", "dunmarrow-launcher"});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(x_tool({"/usr/bin/xdotool", "getwindowname", id}), "DunMarrow\n");
  const std::string properties = x_tool({"/usr/bin/xprop", "-id", id, "WM_CLASS", "WM_NORMAL_HINTS"});
  EXPECT_NE(properties.find(R"(WM_CLASS(STRING) = "dunmarrow-launcher", "dunmarrow-launcher")"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("program specified minimum size: 960 by 600"), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified maximum size: 1600 by 1000"), std::string::npos) << properties;
  const std::string geometry = x_tool({"/usr/bin/xwininfo", "-id", id});
  EXPECT_NE(geometry.find("Width: 1100"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 680"), std::string::npos) << geometry;
  // The icon property starts with its width and height.
  EXPECT_EQ(x_tool({"/usr/bin/xprop", "-id", id, "-notype", "-len", "16", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}),
            "_NET_WM_ICON = 256, 256\n");

  // Click the main button until the release is installed (Install, then
  // nothing while it works), then until the launcher closes itself after
  // starting the game (Play, with closing on game start by default).
  const std::string centre_x = "916", centre_y = "621";
  // The last click may meet a window that is closing.
  auto click = [&] { run_x_tool({"/usr/bin/xdotool", "mousemove", "--window", id, centre_x, centre_y, "click", "1"}); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!installed(root) && std::chrono::steady_clock::now() < deadline) {
    click();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(installed(root)) << launcher.err();
  std::optional<launcher::test::ChildExit> exit;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exit && std::chrono::steady_clock::now() < deadline) {
    click();
    exit = launcher.wait(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(exit) << "the launcher did not close after starting the game";
  EXPECT_EQ(exit->code, 0);
  // The game got the options' arguments: the looks merged into one tune
  // list, then the command line's arguments, then the extra ones.
  std::string output;
  EXPECT_TRUE(launcher::test::wait_until([&] {
    output = fs::exists(root / "game-output.log") ? launcher::test::read_file(root / "game-output.log") : "";
    return output.find("arg 4:") != std::string::npos;
  })) << "the game did not start: "
      << output;
  EXPECT_NE(output.find("4 argument(s)\n"
                        "arg 1: [-mmo-real-tune]\n"
                        "arg 2: [characters=1,cloth=1,weather=0,rain=0.35,fog=0]\n"
                        "arg 3: [--from-the-command-line]\n"
                        "arg 4: [two words]\n"),
            std::string::npos)
      << output;
  // The log moved into the install root with the window, which closed in order.
  const std::string log = launcher::test::read_file(root / "launcher.log");
  EXPECT_NE(log.find("INFO  first frame shown\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  the launcher window closed\n"), std::string::npos) << log;
}

TEST(LauncherWindow, WithoutAUsableDisplayTheConsoleFlowRuns) {
  TempDir dir;
  // No X server answers on this display number.
  auto run = run_child(
      LAUNCHER_BINARY, {LAUNCHER_BINARY, "--base-url", "http://127.0.0.1:1/downloads/"},
      ChildOptions{.env = environment_with(
                       {{"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", std::nullopt}, {"HOME", dir.path().string()}}),
                   .fd3 = {}});
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 1) << run.err;
  EXPECT_TRUE(std::regex_search(
      run.err,
      std::regex(
          R"(^The launcher window couldn't open \(cannot open a display: [^\n]+\)\. Continuing in text mode\.\n\n)")))
      << run.err;
}

}  // namespace
}  // namespace launcher::gui
