// The launcher's window end to end, on a sample release served on the
// loopback: the harness pressing Install on a live engine, and the real
// program under Xvfb, found and clicked with xdotool like a player would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "gui/screenshot_support.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::environment_with;
using launcher::test::ReleaseServer;
using launcher::test::run_child;
using launcher::test::TempDir;

// The sample game published as release 1.0 with the release tool, the way
// scripts/run.sh publishes it, plus a player count.
void publish_sample_release(ReleaseServer& server, const fs::path& scratch) {
  const fs::path game = scratch / "game", out = scratch / "release";
  fs::create_directories(game);
  fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe");
  ::chmod((game / "Dunmarrow.exe").c_str(), 0755);
  auto made =
      run_child(MAKE_RELEASE, {MAKE_RELEASE, "--game", game.string(), "--version", "1.0", "--out", out.string()});
  ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
  server.put("/downloads/manifest.json", launcher::test::read_file(out / "manifest.json"));
  server.put("/downloads/Dunmarrow-Linux.tar.gz", launcher::test::read_file(out / "Dunmarrow-Linux.tar.gz"));
  server.put("/status", R"({"players_online": 12})");
}

bool installed(const fs::path& root) { return fs::exists(root / "versions" / "1.0" / "Dunmarrow" / "Dunmarrow.exe"); }

TEST(LauncherWindow, PressingInstallInstallsTheRelease) {
  TempDir dir;
  ReleaseServer server;
  publish_sample_release(server, dir / "scratch");
  const fs::path root = dir / "root";
  // Real time, a frame every 20 ms, until the button offers Play (or a minute passes).
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--press-main", "install",
                                      "--until", "installed", "--dt", "0", "--interval", "20", "--frames", "3000"});
  ASSERT_TRUE(shot.has("pressing")) << "the button never offered Install";
  std::string sent;
  for (const auto& [key, value] : shot.report) {
    if (key.starts_with("sent.")) sent += value + ";";
  }
  EXPECT_EQ(sent, "Install;");
  EXPECT_EQ(shot.value("action"), "play ");
  EXPECT_TRUE(installed(root));
  EXPECT_NE(launcher::test::read_file(root / "current").find("1.0"), std::string::npos);
  EXPECT_GE(server.count("/downloads/Dunmarrow-Linux.tar.gz"), 1u);
}

// Runs a small X tool against the test display.
launcher::test::ChildResult run_x_tool(const std::vector<std::string>& args) {
  return run_child(args[0], args, ChildOptions{.env = environment_with({{"DISPLAY", test::test_display()}}), .fd3 = {}},
                   std::chrono::seconds(30));
}

// The same, expected to succeed; its standard output.
std::string x_tool(const std::vector<std::string>& args) {
  auto run = run_x_tool(args);
  EXPECT_TRUE(run.exit && run.exit->code == 0) << args[0] << " " << args[1] << ": " << run.err;
  return run.out;
}

TEST(LauncherWindow, TheProgramOpensItsWindowInstallsAndPlays) {
  TempDir dir;
  ReleaseServer server;
  publish_sample_release(server, dir / "scratch");
  const fs::path root = dir / "root";
  ChildProcess launcher(LAUNCHER_BINARY,
                        {LAUNCHER_BINARY, "--install-dir", root.string(), "--base-url", server.base_url()},
                        ChildOptions{.env = environment_with({{"DISPLAY", test::test_display()},
                                                              {"WAYLAND_DISPLAY", std::nullopt},
                                                              {"HOME", (dir / "home").string()},
                                                              {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                              {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                              {"XDG_DATA_HOME", (dir / "data").string()}}),
                                     .fd3 = {}});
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
  EXPECT_TRUE(launcher::test::wait_for_file(root / "game-output.log")) << "the game did not start";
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
