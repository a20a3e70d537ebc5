// The player's whole road through the real DunmarrowLauncher.exe window under
// Wine, in one start of the program (Wine is slow to start): the install
// folder typed into the settings panel, then one picked with "Browse…";
// the game installed, its download paused halfway and resumed; an update to a
// newer release that keeps the previous version; the files verified, one
// damaged, found and repaired; the game folder and the log handed to the
// shell's opener; the game uninstalled after its confirmation. Where to click
// comes from the screenshot harness's drawing of the same screen, or, for
// words whose place depends on what precedes them, from the pixels the
// window shows. The Windows build's test list starts this program with
//   WINE_PROGRAM         wine64
//   WINDOWS_LAUNCHER     DunmarrowLauncher.exe
//   WINDOWS_SAMPLE_GAME  the sample game built for Windows
// WINEPREFIX names the Wine prefix the Windows build keeps for windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_driver.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wine/wine_paths.h"
#include "wine/wine_session.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::read_file;
using launcher::test::wait_until;
using wine::setting;
using wine::windows_path;

// The longest the program under Wine takes to open its window or check a release.
constexpr auto kLaunch = std::chrono::milliseconds(90s);

std::string log_of(const fs::path& root) {
  return fs::exists(root / "launcher.log") ? read_file(root / "launcher.log") : "";
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// `text` as a JSON string's content: backslashes doubled.
std::string json_text(std::string text) {
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2)) text.insert(at, 1, '\\');
  return text;
}

bool installed(const fs::path& root, const std::string& version) {
  return fs::exists(root / "versions" / version / "Dunmarrow" / "Dunmarrow.exe");
}

// The Linux path of the Windows folder the launcher takes as its default
// install root (%LOCALAPPDATA%\Dunmarrow in the prefix: Wine sets the
// variable itself), as Wine names it. On the test display: the prefix's Wine
// session opens windows only on the display it started with.
fs::path default_root() {
  auto run = wine::run_wine({"cmd", "/c", "winepath -u %LOCALAPPDATA%\\Dunmarrow"});
  std::string path = run.out;
  path.erase(std::find_if(path.begin(), path.end(), [](char c) { return c == '\r' || c == '\n'; }), path.end());
  return path;
}

class WindowsLauncherRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = {MAKE_RELEASE, setting("WINDOWS_SAMPLE_GAME"), "windows"};
    home_root = default_root();
    if (HasFailure() || home_root.empty()) GTEST_SKIP() << "no default install root under Wine";
    // What an earlier run left in the prefix's own folder goes.
    fs::remove_all(home_root);
  }
  void TearDown() override {
    if (!home_root.empty()) fs::remove_all(home_root);
  }

  // The program started in window mode with `args`; its window.
  std::string start(const std::vector<std::string>& args) {
    const std::string wine = setting("WINE_PROGRAM");
    std::vector<std::string> argv{wine, setting("WINDOWS_LAUNCHER")};
    argv.insert(argv.end(), args.begin(), args.end());
    launcher = std::make_unique<ChildProcess>(
        wine, argv,
        ChildOptions{.env = launcher::test::environment_with({{"DISPLAY", test::test_display()},
                                                              {"WAYLAND_DISPLAY", std::nullopt},
                                                              {"DUNMARROW_INSTALL_DIR", std::nullopt},
                                                              {"DUNMARROW_DOWNLOAD_URL", std::nullopt}}),
                     .fd3 = {}});
    // Wine's X window carries the window's title.
    return test::find_window({"--name", "^DunMarrow$"});
  }

  // Clicks (x, y) until `done` holds: a click can fall on a frame that is
  // not ready for it (a busy machine, a dialog still settling).
  bool click_until(const std::string& window, ImVec2 at, const std::function<bool()>& done,
                   std::chrono::milliseconds limit = 60s) {
    return wait_until(
        [&] {
          test::click(window, at);
          return wait_until(done, 2s);
        },
        limit);
  }

  // The words `link` of the status block (gold, at the place the harness
  // draws them in `state`) clicked until `done` holds.
  bool click_status_link(const std::string& window, const std::string& state, const std::string& link,
                         const std::function<bool()>& done) {
    // The row the link stands on, across the status block.
    const ImRect drawn = test::place({"--state", state}, link);
    const ImRect block = test::drawing({"--state", state}).rect("status_block");
    const ImRect band(ImVec2(block.Min.x, drawn.Min.y), ImVec2(block.Max.x, drawn.Max.y));
    return wait_until(
        [&] {
          std::optional<Image> seen = test::window_pixels(window);
          std::optional<ImRect> words = seen ? test::gold_within(*seen, band) : std::nullopt;
          if (!words) return false;
          test::click(window, words->GetCenter());
          return wait_until(done, 2s);
        },
        kLaunch);
  }

  // A window of Wine's own asked to close, and gone, so that it covers
  // nothing the test clicks next.
  static void close_and_wait(const std::string& window) {
    if (window.empty()) return;
    test::close_window(window);
    EXPECT_TRUE(wait_until([&] { return !test::window_pixels(window); }, 30s)) << "window " << window << " stays";
  }

  // The gear clicked until the settings panel dims the screen.
  bool open_settings(const std::string& window) {
    const ImVec2 gear = test::place({"--state", "install"}, "gear").GetCenter();
    return click_until(window, gear, [&] { return !test::main_button_bright(window); });
  }

  launcher::test::TempDir dir;
  launcher::test::ReleaseServer server;
  test::ReleaseTool tool;
  fs::path home_root;
  std::unique_ptr<ChildProcess> launcher;
};

TEST_F(WindowsLauncherRoad, InstallPauseUpdateVerifyRepairAndUninstallThroughTheWindow) {
  const std::string archive = test::archive_path("windows");
  const std::size_t half = test::publish_release(server, tool, dir / "scratch", "1.0") / 2;
  // The first download stops halfway until the player pauses it.
  server.hold(archive, half);
  // The launcher offer was answered on an earlier start.
  settings::Settings saved;
  saved.launcher_offer_dismissed = true;
  ASSERT_TRUE(settings::save_settings(settings::settings_path(home_root), saved));
  const fs::path typed = dir / "typed", root = dir / "picked";

  // No --install-dir: the panel may move the install root.
  const std::string window = start({"--base-url", server.base_url()});
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return test::main_button_bright(window); }, kLaunch)) << log_of(home_root);

  // The folder typed over the default one, then "Use this folder".
  const std::vector<std::string> panel{"--state", "install", "--open", "settings"};
  ASSERT_TRUE(open_settings(window));
  ASSERT_TRUE(test::select_all(window, test::place(panel, "install_field"))) << "the field's text was not selected";
  test::type(windows_path(typed));
  std::optional<ImRect> use = test::wait_for_gold_button(window, 20s);
  ASSERT_TRUE(use) << "\"Use this folder\" is not offered";
  test::click(window, use->GetCenter());
  EXPECT_TRUE(wait_until([&] {
    return log_of(home_root).find("install folder changed to " + windows_path(typed)) != std::string::npos;
  })) << log_of(home_root);
  EXPECT_TRUE(wait_until([&] { return !log_of(typed).empty(); }, kLaunch)) << "no log in the typed folder";
  EXPECT_NE(read_file(settings::settings_path(home_root)).find(json_text(windows_path(typed))), std::string::npos)
      << "the typed folder was not stored";

  // "Browse…" shows the system's folder dialog on a thread of its own; a
  // folder typed into it and Enter, then "Use this folder" with it.
  fs::create_directories(root);
  // "Browse…" waits while the new folder's engine checks the release.
  std::string dialog;
  click_until(window, test::place(panel, "browse").GetCenter(), [&] {
    dialog = test::find_window({"--name", "^Install DunMarrow in$"}, false);
    return !dialog.empty();
  });
  ASSERT_FALSE(dialog.empty()) << "no folder dialog\n" << log_of(typed);
  test::x_tool({"/usr/bin/xdotool", "windowfocus", "--sync", dialog});
  test::type(windows_path(root));
  test::press("Return");
  use = test::wait_for_gold_button(window, 20s);
  ASSERT_TRUE(use) << "\"Use this folder\" is not offered for the folder picked";
  test::click(window, use->GetCenter());
  EXPECT_TRUE(wait_until([&] {
    return log_of(typed).find("install folder changed to " + windows_path(root)) != std::string::npos;
  })) << log_of(typed);
  EXPECT_NE(read_file(settings::settings_path(home_root)).find(json_text(windows_path(root))), std::string::npos)
      << "the picked folder was not stored";

  // Install; the download held halfway; "Cancel" once the first half is on disk.
  ASSERT_TRUE(test::hold_until("Escape", [&] { return test::main_button_bright(window); })) << "the panel stayed";
  const ImVec2 main = test::drawing({"--state", "install"}).rect("main_button").GetCenter();
  auto commands = [&](const std::string& command) { return count_of(log_of(root), "command " + command); };
  ASSERT_TRUE(click_until(window, main, [&] { return commands("Install") == 1; }, kLaunch)) << log_of(root);
  auto partial_at_half = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "downloads", ec)) {
      if (entry.path().extension() == ".part" && entry.file_size(ec) >= half) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(partial_at_half, kLaunch)) << log_of(root);
  EXPECT_TRUE(click_status_link(window, "downloading", "Cancel", [&] {
    return log_of(root).find("download paused") != std::string::npos;
  })) << "Cancel did not pause the download\n"
      << log_of(root);
  // Install again: the rest of the file, from where it stopped.
  ASSERT_TRUE(click_until(window, main, [&] { return commands("Install") == 2; }, kLaunch)) << log_of(root);
  ASSERT_TRUE(wait_until([&] { return log_of(root).find("installed Dunmarrow 1.0") != std::string::npos; }, kLaunch))
      << log_of(root);
  EXPECT_TRUE(installed(root, "1.0"));
  const auto ranges = server.ranges(archive);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::nullopt);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");

  // 1.1 is published; "Check again" finds it and the main button updates to it.
  server.release_hold();
  test::publish_release(server, tool, dir / "scratch", "1.1");
  EXPECT_TRUE(click_status_link(window, "play", "Check again", [&] {
    return log_of(root).find("manifest: game 1.1") != std::string::npos;
  })) << "Check again did not find 1.1\n"
      << log_of(root);
  ASSERT_TRUE(click_until(window, main, [&] { return commands("Install") == 3; }, kLaunch)) << log_of(root);
  ASSERT_TRUE(wait_until([&] { return log_of(root).find("installed Dunmarrow 1.1") != std::string::npos; }, kLaunch))
      << log_of(root);
  EXPECT_TRUE(installed(root, "1.1"));
  EXPECT_TRUE(installed(root, "1.0")) << "the previous version was not kept";
  EXPECT_EQ(read_file(root / "current"), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");

  // The panel's "Verify files" finds every file intact…
  const std::vector<std::string> installed_panel{"--state", "play", "--open", "settings"};
  ASSERT_TRUE(open_settings(window));
  auto verified = [&](const std::string& line) {
    return [&, line] { return log_of(root).find(line) != std::string::npos; };
  };
  EXPECT_TRUE(click_until(window, test::place(installed_panel, "verify").GetCenter(),
                          verified("verified 1.1: 1 files, problems 0")))
      << log_of(root);
  // …then the one it finds damaged, which "Repair" puts back.
  const fs::path game = root / "versions" / "1.1" / "Dunmarrow" / "Dunmarrow.exe";
  const std::string original = read_file(game);
  std::string damaged = original;
  damaged[damaged.size() / 2] ^= 0x5a;
  launcher::test::write_file(game, damaged);
  EXPECT_TRUE(click_until(window, test::place(installed_panel, "verify").GetCenter(),
                          verified("verified 1.1: 1 files, problems 1")))
      << log_of(root);
  EXPECT_TRUE(click_until(window, test::place(installed_panel, "repair").GetCenter(),
                          verified("repaired 1.1; verified 1 files, problems 0"), kLaunch))
      << log_of(root);
  EXPECT_TRUE(read_file(game) == original) << "the repair did not restore the damaged file";

  // The shell's opener: Wine shows a folder in its explorer, a window
  // named after the folder…
  test::click(window, test::place(installed_panel, "open_game_folder").GetCenter());
  const std::string explorer = test::find_window({"--name", "^" + root.filename().string() + "$"});
  EXPECT_FALSE(explorer.empty()) << "the game folder was not shown\n" << log_of(root);
  close_and_wait(explorer);
  // …but Wine knows no program for a .log file, which Windows opens in
  // Notepad: the launcher logs that and goes on…
  const ImVec2 open_log = test::place(installed_panel, "open_log").GetCenter();
  const std::string unopened = "WARN  could not open " + windows_path(root / "launcher.log");
  EXPECT_TRUE(click_until(window, open_log, [&] { return log_of(root).find(unopened) != std::string::npos; }))
      << log_of(root);
  {
    // …and with the association Windows has, Notepad shows the log.
    const wine::RegistryValue log_files(R"(HKCR\.log)", "", "txtfile");
    test::click(window, open_log);
    const std::string notepad = test::find_window({"--name", "^launcher.log - Notepad$"});
    EXPECT_FALSE(notepad.empty()) << "Notepad did not show the log\n" << log_of(root);
    close_and_wait(notepad);
  }

  // "Uninstall…", then its confirmation's "Remove game files", which Tab
  // reaches (and scrolls into view) and Enter presses.
  EXPECT_TRUE(click_until(window, test::place(installed_panel, "uninstall").GetCenter(), [&] {
    std::optional<Image> seen = test::window_pixels(window);
    const ImRect confirmation = test::place({"--state", "verified", "--open", "settings", "--clicks", "uninstall@"},
                                            "uninstall_confirmation");
    // Its frame's own dark red.
    return seen && test::near(test::Shot::pixel_of(*seen, confirmation.Min.x + 4, confirmation.Min.y + 20),
                              Color{46, 23, 18}, 6);
  })) << "no confirmation";
  test::press("Tab");
  EXPECT_TRUE(test::hold_until("Return", verified("game files removed"))) << log_of(root);
  EXPECT_FALSE(fs::exists(root / "current"));
  EXPECT_TRUE(fs::is_empty(root / "versions"));
  EXPECT_TRUE(fs::exists(root / "launcher.log")) << "the uninstall took the launcher's log";

  // Closed as the desktop's close box does.
  test::close_window(window);
  std::optional<launcher::test::ChildExit> exit = launcher->wait(kLaunch);
  ASSERT_TRUE(exit) << "the launcher did not close";
  EXPECT_EQ(exit->code, 0) << launcher->err();
  EXPECT_NE(log_of(root).find("INFO  the launcher window closed"), std::string::npos) << log_of(root);
  EXPECT_EQ(commands("Uninstall"), 1u);
}

}  // namespace
}  // namespace launcher::gui
