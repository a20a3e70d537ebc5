// The dialogs and the settings panel end to end: the real program in window
// mode under the test display, with its home, settings and data folders in a
// temporary folder, a release on the loopback, clicked with xdotool and read
// from the screen like a player would. Where to click comes from the
// screenshot harness's drawing of the same screen, or, for a dialog's gold
// button, from the pixels the window shows.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "gui/launcher_program.h"
#include "gui/screenshot_support.h"
#include "gui/theme/palette.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::read_file;
using launcher::test::ReleaseServer;
using launcher::test::TempDir;
using launcher::test::wait_until;
using test::kLaunch;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Where the harness draws what the tests click, in a window of the
// program's size.
struct Places {
  ImRect main_button, gear, details, install_field, game_options_tab, extra_arguments, neutral;
};

const Places& places() {
  static const Places found = [] {
    Places p;
    test::Shot error = test::screenshot({"app", "--state", "error", "--frames", "3"});
    p.main_button = error.rect("main_button");
    p.gear = error.rect("target.gear");
    p.details = error.rect("target.Details");
    test::Shot panel = test::screenshot({"app", "--state", "install", "--open", "settings", "--frames", "8"});
    p.install_field = panel.rect("target.install_field");
    p.game_options_tab = panel.rect("target.tab_game_options");
    test::Shot options = test::screenshot({"app", "--state", "install", "--open", "game-options", "--frames", "8"});
    p.extra_arguments = options.rect("target.extra_arguments");
    // Where the pointer rests while keys are pressed: on the hero's words,
    // which take no click.
    p.neutral = error.rect("target.hero_description");
    return p;
  }();
  return found;
}

using test::hold_until;
using test::main_button_bright;
using test::press;

std::optional<ImRect> wait_for_gold_button(const std::string& window, std::chrono::milliseconds limit = kLaunch) {
  return test::wait_for_gold_button(window, limit);
}

// A player who answered the launcher offer on an earlier start.
void offer_answered(const fs::path& root) {
  settings::Settings saved;
  saved.launcher_offer_dismissed = true;
  ASSERT_TRUE(settings::save_settings(settings::settings_path(root), saved));
}

class DialogsWindow : public ::testing::Test {
 protected:
  void SetUp() override { test::publish_sample_release(server, dir / "scratch"); }

  // Processes started from the test's folder (the installed launcher among
  // them) run in sessions of their own.
  void TearDown() override {
    EXPECT_TRUE(launcher::test::end_processes_running_from(dir.path())) << "launchers of this test still run";
  }

  // The launcher `exe` started in window mode with `args`; its window.
  std::string start(const fs::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::park_pointer();
    launcher = std::make_unique<ChildProcess>(exe.string(), argv,
                                              ChildOptions{.env = test::launcher_environment(dir.path()), .fd3 = {}});
    return test::launcher_window(launcher->pid());
  }

  // The program as a player finds it after downloading it.
  fs::path downloaded() {
    const fs::path exe = dir / "home" / "Downloads" / "dunmarrow-launcher";
    fs::create_directories(exe.parent_path());
    fs::copy_file(LAUNCHER_BINARY, exe);
    ::chmod(exe.c_str(), 0755);
    return fs::canonical(exe);
  }

  std::string log(const fs::path& root) const {
    return fs::exists(root / "launcher.log") ? read_file(root / "launcher.log") : "";
  }

  TempDir dir;
  ReleaseServer server;
  std::unique_ptr<ChildProcess> launcher;
};

TEST_F(DialogsWindow, OfferInstallsTheLauncherAndHandsOverToTheInstalledCopy) {
  const fs::path root = fs::weakly_canonical(dir / "root");
  const std::string window =
      start(downloaded(), {"--install-dir", root.string(), "--base-url", server.base_url(), "--", "-windowed"});
  ASSERT_FALSE(window.empty()) << launcher->err();
  // The offer once the first check is done; its desktop box starts ticked.
  std::optional<ImRect> install = wait_for_gold_button(window);
  ASSERT_TRUE(install) << "no launcher offer\n" << log(root);
  test::click(window, install->GetCenter().x, install->GetCenter().y);

  std::optional<launcher::test::ChildExit> exit = launcher->wait(kLaunch);
  ASSERT_TRUE(exit) << "the launcher did not hand over\n" << log(root);
  EXPECT_EQ(exit->code, 0) << launcher->err();
  const fs::path installed = root / "dunmarrow-launcher";
  EXPECT_TRUE(read_file(installed) == read_file(LAUNCHER_BINARY));
  const fs::path menu = dir / "data" / "applications" / "dunmarrow-launcher.desktop";
  const fs::path desktop = dir / "home" / "Desktop" / "dunmarrow-launcher.desktop";
  for (const fs::path& shortcut : {menu, desktop}) {
    ASSERT_TRUE(fs::exists(shortcut)) << shortcut;
    EXPECT_THAT(read_file(shortcut), HasSubstr("Exec=" + installed.string()));
    auto valid = launcher::test::run_child("/usr/bin/desktop-file-validate",
                                           {"/usr/bin/desktop-file-validate", shortcut.string()});
    ASSERT_TRUE(valid.exit);
    EXPECT_EQ(valid.exit->code, 0) << valid.out << valid.err;
  }
  // Answering stored the answer.
  EXPECT_TRUE(settings::load_settings(settings::settings_path(root)).launcher_offer_dismissed);

  // The installed copy runs with the launcher's own arguments and the
  // hand-over's wait for the lock, and holds the lock.
  std::vector<pid_t> running;
  ASSERT_TRUE(wait_until([&] { return (running = launcher::test::processes_running_from(root)).size() == 1; }))
      << "the installed launcher is not running\n"
      << log(root);
  EXPECT_THAT(launcher::test::command_line(running.front()),
              ElementsAre(installed.string(), "--install-dir", root.string(), "--base-url", server.base_url(),
                          "--wait-for-lock", "--", "-windowed"));
  EXPECT_TRUE(wait_until([&] { return !test::launcher_window(running.front()).empty(); })) << log(root);
  test::expect_lock_held(dir.path(), root, server.base_url());
  const std::string lines = log(root);
  EXPECT_THAT(lines, HasSubstr("launcher installed at " + installed.string() + " (2 shortcut files)"));
}

TEST_F(DialogsWindow, NotNowIsRememberedAcrossStarts) {
  const fs::path root = dir / "root";
  const fs::path exe = downloaded();
  const std::vector<std::string> args{"--install-dir", root.string(), "--base-url", server.base_url()};
  std::string window = start(exe, args);
  ASSERT_FALSE(window.empty()) << launcher->err();
  std::optional<ImRect> install = wait_for_gold_button(window);
  ASSERT_TRUE(install) << "no launcher offer\n" << log(root);
  // "Not now" stands 12 pixels right of "Install launcher", on its row.
  test::click(window, install->Max.x + 30, install->GetCenter().y);
  EXPECT_TRUE(wait_until([&] {
    return settings::load_settings(settings::settings_path(root)).launcher_offer_dismissed;
  })) << "the answer was not stored";
  EXPECT_TRUE(wait_until([&] { return main_button_bright(window); })) << "the offer did not close";
  EXPECT_FALSE(fs::exists(root / "dunmarrow-launcher")) << "Not now installed the launcher";
  test::close_window(window);
  ASSERT_TRUE(launcher->wait(kLaunch)) << "the launcher did not close";

  // Started again: the screen is the player's at once. A click on the main
  // button installs the game, which a click outside an offer would not.
  window = start(exe, args);
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return main_button_bright(window); }, kLaunch)) << log(root);
  const ImVec2 main = places().main_button.GetCenter();
  test::click(window, main.x, main.y);
  EXPECT_TRUE(wait_until([&] { return server.count("/downloads/Dunmarrow-Linux.tar.gz") > 0; }))
      << "the first click did not reach the main button\n"
      << log(root);
}

TEST_F(DialogsWindow, CopyDetailsPutsTheReportOnTheClipboard) {
  // The archive arrives whole but is not the one the manifest describes.
  const std::string archive = "/downloads/Dunmarrow-Linux.tar.gz";
  server.put(archive,
             std::string(read_file(dir / "scratch" / "1.0" / "release" / "Dunmarrow-Linux.tar.gz").size(), 'x'));
  const fs::path root = dir / "root";
  offer_answered(root);
  const std::string window = start(LAUNCHER_BINARY, {"--install-dir", root.string(), "--base-url", server.base_url()});
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return main_button_bright(window); }, kLaunch)) << log(root);
  const ImVec2 main = places().main_button.GetCenter();
  test::click(window, main.x, main.y);
  ASSERT_TRUE(wait_until([&] { return log(root).find("checksum mismatch") != std::string::npos; }, kLaunch))
      << log(root);

  // "Details" under the failure opens the dialog; its gold button is "Copy details".
  std::optional<ImRect> copy;
  ASSERT_TRUE(wait_until([&] {
    test::click(window, places().details.GetCenter().x, places().details.GetCenter().y);
    return (copy = wait_for_gold_button(window, std::chrono::seconds(2))).has_value();
  })) << "Details opened nothing\n"
      << log(root);
  test::click(window, copy->GetCenter().x, copy->GetCenter().y);
  const std::string expected = fmt::format(
      "DunMarrow launcher v{} on linux\nCouldn't install DunMarrow 1.0\nThe download was damaged on the way, so it "
      "was thrown away. Please try again.\nSHA-256 checksum mismatch",
      LAUNCHER_VERSION);
  std::string clipboard;
  EXPECT_TRUE(wait_until([&] {
    auto read = test::run_x_tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
    clipboard = read.out;
    return clipboard == expected;
  })) << clipboard;
  // The button now reads "Copied", the narrower caption (gold again once
  // the pointer has left it).
  test::x_tool({"/usr/bin/xdotool", "mousemove", "--window", window, "5", "5"});
  std::optional<ImRect> copied;
  EXPECT_TRUE(wait_until([&] {
    copied = wait_for_gold_button(window, std::chrono::seconds(2));
    return copied && copied->GetWidth() < copy->GetWidth() - 10;
  }));
}

TEST_F(DialogsWindow, UseThisFolderMovesTheEngineAndTheLog) {
  // No --install-dir: the default root under the temporary home, where the
  // settings live.
  const fs::path home_root = dir / "home" / ".local" / "share" / "dunmarrow";
  offer_answered(home_root);
  const fs::path moved = dir / "moved";
  const std::string window = start(LAUNCHER_BINARY, {"--base-url", server.base_url()});
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return main_button_bright(window); }, kLaunch)) << log(home_root);
  const std::size_t checks = server.count("/downloads/manifest.json");

  // The gear opens the panel, which dims the screen.
  ASSERT_TRUE(wait_until([&] {
    test::click(window, places().gear.GetCenter().x, places().gear.GetCenter().y);
    return wait_until([&] { return !main_button_bright(window); }, std::chrono::seconds(2));
  }));
  // The new folder typed over the old one, then "Use this folder".
  ASSERT_TRUE(test::select_all(window, places().install_field)) << "the field's text was not selected";
  test::x_tool({"/usr/bin/xdotool", "type", "--delay", "10", moved.string()});
  std::optional<ImRect> use = wait_for_gold_button(window, std::chrono::seconds(20));
  ASSERT_TRUE(use) << "\"Use this folder\" is not offered";
  test::click(window, use->GetCenter().x, use->GetCenter().y);

  // The old log tells of the move; the new engine works on the new root:
  // its log, its lock, its own check of the release.
  EXPECT_TRUE(wait_until([&] {
    return log(home_root).find("install folder changed to " + moved.string()) != std::string::npos;
  })) << log(home_root);
  EXPECT_TRUE(wait_until([&] { return !log(moved).empty(); })) << "no log in the new root";
  EXPECT_TRUE(wait_until([&] { return server.count("/downloads/manifest.json") > checks; }));
  EXPECT_EQ(settings::load_settings(settings::settings_path(home_root)).install_dir, moved);
  test::expect_lock_held(dir.path(), moved, server.base_url());
}

TEST_F(DialogsWindow, TabSpaceAndEnterReachAndWorkEveryControlOnTheWay) {
  const fs::path root = dir / "root";
  offer_answered(root);
  const std::string window = start(LAUNCHER_BINARY, {"--install-dir", root.string(), "--base-url", server.base_url()});
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return main_button_bright(window); }, kLaunch)) << log(root);
  // The keys go to the window under the pointer.
  test::x_tool({"/usr/bin/xdotool", "mousemove", "--window", window,
                std::to_string(static_cast<int>(places().neutral.GetCenter().x)),
                std::to_string(static_cast<int>(places().neutral.GetCenter().y))});

  // The four site links, then the gear; Enter opens the panel.
  press("Tab", 5);
  ASSERT_TRUE(hold_until("Return", [&] { return !main_button_bright(window); }))
      << "the fifth Tab and Enter did not open the settings";
  // Opened from the keyboard, the panel shows the focus on its close button;
  // the two tabs follow, and Space shows "Game options". The first option,
  // ticked with Space; then the other two, the rain, the extra arguments and
  // "Save game options", which Enter presses.
  press("Tab", 2);
  press("space");
  press("Tab");
  press("space");
  press("Tab", 5);
  press("Return");
  EXPECT_TRUE(wait_until([&] {
    return settings::load_settings(settings::settings_path(root)).game_options.realistic_characters;
  })) << "the game options were not saved with the first option ticked";
  // Escape closes the panel.
  EXPECT_TRUE(hold_until("Escape", [&] { return main_button_bright(window); }));
}

TEST_F(DialogsWindow, EscapeInAFieldClosesThePanelAndKeepsWhatWasTyped) {
  const fs::path root = dir / "root";
  offer_answered(root);
  const std::string window = start(LAUNCHER_BINARY, {"--install-dir", root.string(), "--base-url", server.base_url()});
  ASSERT_FALSE(window.empty()) << launcher->err();
  ASSERT_TRUE(wait_until([&] { return main_button_bright(window); }, kLaunch)) << log(root);
  ASSERT_TRUE(wait_until([&] {
    test::click(window, places().gear.GetCenter().x, places().gear.GetCenter().y);
    return wait_until([&] { return !main_button_bright(window); }, std::chrono::seconds(2));
  }));
  // "Save game options" shows once the page does.
  ASSERT_TRUE(wait_until([&] {
    test::click(window, places().game_options_tab.GetCenter().x, places().game_options_tab.GetCenter().y);
    return wait_for_gold_button(window, std::chrono::seconds(3)).has_value();
  }));
  test::click(window, places().extra_arguments.GetCenter().x, places().extra_arguments.GetCenter().y);
  test::x_tool({"/usr/bin/xdotool", "type", "--delay", "30", "sun=1.2"});
  EXPECT_TRUE(hold_until("Escape", [&] { return main_button_bright(window); }))
      << "one Escape in the field did not close the panel";

  // Opened again on the same page, the text is there to be saved.
  ASSERT_TRUE(wait_until([&] {
    test::click(window, places().gear.GetCenter().x, places().gear.GetCenter().y);
    return wait_until([&] { return !main_button_bright(window); }, std::chrono::seconds(2));
  }));
  std::optional<ImRect> save = wait_for_gold_button(window, std::chrono::seconds(10));
  ASSERT_TRUE(save);
  test::click(window, save->GetCenter().x, save->GetCenter().y);
  std::string saved;
  EXPECT_TRUE(wait_until([&] {
    saved = settings::load_settings(settings::settings_path(root)).game_options.extra_arguments;
    return saved == "sun=1.2";
  })) << "saved: " << saved;
}

}  // namespace
}  // namespace launcher::gui
