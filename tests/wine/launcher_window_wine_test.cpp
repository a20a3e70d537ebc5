// The real DunmarrowLauncher.exe in window mode under Wine on the test's
// Xvfb, the way a Windows player meets it: a Windows release published with
// the release tool on the loopback, the window found by its title and
// clicked with xdotool until the game is installed and then started, with
// the player's game options, after a link of the top bar went to the browser
// through the shell's opener; and the launcher installed from Downloads by
// its offer, whose installed copy then replaces itself with a newer launcher.
// The Windows build's test list starts this program with
//   WINE_PROGRAM         wine64
//   WINDOWS_LAUNCHER     DunmarrowLauncher.exe
//   WINDOWS_SAMPLE_GAME  the sample game built for Windows
//   WINDOWS_STAND_IN     the stand-in launcher built for Windows, which plays
//                        the newer launcher and records how it was started
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/sha256.h"
#include "gui/window_driver.h"
#include "wine/wine_paths.h"
#include "wine/wine_session.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using wine::setting;
using wine::windows_path;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using launcher::test::ChildOptions;
using launcher::test::ChildProcess;
using launcher::test::environment_with;
using launcher::test::run_child;

// Wine hands web addresses to the first program its registry lists under
// WineBrowser; a script that writes down the addresses it gets stands in for
// the browser while the object lives.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(const fs::path& dir) : script_(dir / "browser.sh"), seen_(dir / "browsed.txt") {}

  std::string addresses() const { return fs::exists(seen_) ? launcher::test::read_file(seen_) : ""; }

 private:
  // The script, written before the registry names it.
  struct Script {
    explicit Script(const fs::path& script, const fs::path& seen) {
      launcher::test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + seen.string() + "'\n");
      fs::permissions(script, fs::perms::owner_all);
    }
  };
  fs::path script_, seen_;
  Script written_{script_, seen_};
  wine::RegistryValue entry_{R"(HKCU\Software\Wine\WineBrowser)", "Browsers", script_.string()};
};

bool installed(const fs::path& root, const std::string& version) {
  return fs::exists(root / "versions" / version / "Dunmarrow" / "Dunmarrow.exe");
}

TEST(WindowsLauncherWindow, InstallsAndPlaysThroughClicks) {
  launcher::test::TempDir dir;
  launcher::test::ReleaseServer server;
  test::publish_release(server, {MAKE_RELEASE, setting("WINDOWS_SAMPLE_GAME"), "windows"}, dir / "scratch");
  const fs::path root = dir / "root";
  // The player's game options, and the launcher offer answered on an earlier start.
  settings::Settings saved;
  saved.launcher_offer_dismissed = true;
  saved.game_options.capes = true;
  saved.game_options.extra_arguments = R"("two words" -mmo-real-tune fog=0)";
  ASSERT_TRUE(settings::save_settings(settings::settings_path(root), saved));

  const BrowserStandIn browser(dir.path());
  const std::string wine = setting("WINE_PROGRAM");
  ChildProcess launcher(wine,
                        {wine, setting("WINDOWS_LAUNCHER"), "--install-dir", windows_path(root), "--base-url",
                         server.base_url(), "--", "--from-the-command-line"},
                        ChildOptions{.env = environment_with({{"DISPLAY", test::test_display()},
                                                              {"WAYLAND_DISPLAY", std::nullopt},
                                                              {"DUNMARROW_INSTALL_DIR", std::nullopt},
                                                              {"DUNMARROW_DOWNLOAD_URL", std::nullopt}}),
                                     .fd3 = {}});
  // Wine's X window carries the window's title.
  const std::string id = test::find_window({"--name", "^DunMarrow$"});
  ASSERT_FALSE(id.empty()) << launcher.err();
  const std::string geometry = test::x_tool({"/usr/bin/xwininfo", "-id", id});
  EXPECT_NE(geometry.find("Width: 1100"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 680"), std::string::npos) << geometry;

  // Where the harness draws the same screen.
  const test::Shot& screen = test::drawing({"--state", "install"});
  // The top bar's "Website" goes through the shell's opener to the browser:
  // the site of the download server given, its root.
  const std::string base_url = server.base_url();
  const std::string site = base_url.substr(0, base_url.find("/downloads/") + 1);
  test::click(id, screen.rect("target.Website").GetCenter());
  EXPECT_TRUE(launcher::test::wait_until([&] { return browser.addresses().find(site) != std::string::npos; }, 60s))
      << "the browser got: " << browser.addresses();

  // The main button's centre: Install, then nothing while it works; then
  // Play, after which the launcher closes itself (closing on game start is
  // the default). The last click may meet a window that is closing.
  auto click = [&] { test::click(id, screen.rect("main_button").GetCenter()); };
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!installed(root, "1.0") && std::chrono::steady_clock::now() < deadline) {
    click();
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(installed(root, "1.0")) << launcher.err();
  std::optional<launcher::test::ChildExit> exit;
  deadline = std::chrono::steady_clock::now() + 90s;
  while (!exit && std::chrono::steady_clock::now() < deadline) {
    click();
    exit = launcher.wait(500ms);
  }
  ASSERT_TRUE(exit) << "the launcher did not close after starting the game";
  EXPECT_EQ(exit->code, 0) << launcher.err();

  // The game got the options' arguments, then the command line's, then the extra ones.
  std::string output;
  EXPECT_TRUE(launcher::test::wait_until([&] {
    output = fs::exists(root / "game-output.log") ? launcher::test::read_file(root / "game-output.log") : "";
    return output.find("arg 4:") != std::string::npos;
  })) << "the game did not start: "
      << output;
  std::erase(output, '\r');  // the game writes Windows line ends
  EXPECT_NE(output.find("4 argument(s)\n"
                        "arg 1: [-mmo-real-tune]\n"
                        "arg 2: [cloth=1,fog=0]\n"
                        "arg 3: [--from-the-command-line]\n"
                        "arg 4: [two words]\n"),
            std::string::npos)
      << output;
  const std::string log = launcher::test::read_file(root / "launcher.log");
  EXPECT_NE(log.find("INFO  first frame shown"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  the launcher window closed"), std::string::npos) << log;
}

// The player's own Start Menu and desktop shortcuts in the Wine prefix,
// found or not. The desktop of the prefix may be a link to a desktop folder
// outside it, so the names are looked up rather than the prefix searched.
std::vector<fs::path> shortcuts_in_prefix() {
  std::vector<fs::path> found;
  const fs::path users = fs::path(setting("WINEPREFIX")) / "drive_c" / "users";
  std::error_code ignored;
  for (const auto& user : fs::directory_iterator(users, ignored)) {
    for (const char* place : {"AppData/Roaming/Microsoft/Windows/Start Menu/Programs", "Desktop"}) {
      const fs::path link = user.path() / place / "DunMarrow.lnk";
      if (fs::exists(link, ignored)) found.push_back(link);
    }
  }
  return found;
}

// The player starts the launcher where the browser saved it and takes its
// offer to install itself; meanwhile the site has published launcher 4. The
// installed copy, started by the hand-over, replaces itself with launcher 4
// (the stand-in, which records how it was started and whether it got the
// instance lock) and closes; nobody clicks after the offer.
TEST(WindowsLauncherWindow, InstalledByItsOfferThenReplacedByTheNewerLauncher) {
  launcher::test::TempDir dir;
  launcher::test::ReleaseServer server;
  const std::string newer = launcher::test::read_file(setting("WINDOWS_STAND_IN"));
  const std::string original = launcher::test::read_file(setting("WINDOWS_LAUNCHER"));
  ASSERT_FALSE(newer.empty() || original.empty());
  // The game's entry is never downloaded: only the launcher's matter here.
  auto manifest = [](std::uint32_t launcher, const std::string& launchers) {
    return fmt::format(R"({{"schema": 1, "version": "1.0", "date": "2026-11-02", "launcher": {}, )"
                       R"("platforms": {{"windows": {{"file": "Dunmarrow-Windows.zip", "sha256": "{}", "size": 1}}}}{}}})",
                       launcher, std::string(64, '0'), launchers);
  };
  server.put("/downloads/manifest.json", manifest(LAUNCHER_VERSION, ""));
  server.put("/downloads/DunmarrowLauncher-v4.exe", newer);
  server.put("/status", R"({"players_online": 12})");
  for (const fs::path& stale : shortcuts_in_prefix()) fs::remove(stale);

  const fs::path root = dir / "Games" / "DunMarrow", downloaded = dir / "Downloads" / "DunmarrowLauncher.exe";
  const fs::path installed = root / "DunmarrowLauncher.exe", record = dir / "successor-record";
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(setting("WINDOWS_LAUNCHER"), downloaded);
  const std::string wine = setting("WINE_PROGRAM");
  const auto begun = std::chrono::steady_clock::now();
  ChildProcess first(
      wine, {wine, downloaded.string(), "--install-dir", windows_path(root), "--base-url", server.base_url(), "--",
             "-windowed"},
      ChildOptions{.env = environment_with({{"DISPLAY", test::test_display()},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"DUNMARROW_INSTALL_DIR", std::nullopt},
                                            {"DUNMARROW_DOWNLOAD_URL", std::nullopt},
                                            // What the successors record into, down the hand-overs.
                                            {"STAND_IN_RECORD", windows_path(record)},
                                            {"STAND_IN_LOCK", windows_path(root / "launcher.lock")},
                                            // Wine's menu builder would copy the shortcut into the Linux menus.
                                            {"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}}),
                   .fd3 = {}});
  const std::string id = test::find_window({"--name", "^DunMarrow$"});
  ASSERT_FALSE(id.empty()) << first.err();

  // The offer once the first check is over: its gold "Install launcher".
  const std::optional<ImRect> install = test::wait_for_gold_button(id, 120s);
  ASSERT_TRUE(install) << "no launcher offer";
  const std::string listed = fmt::format(
      R"(, "launchers": {{"windows": {{"file": "DunmarrowLauncher-v4.exe", "sha256": "{}", "size": {}}}}})",
      sha256_hex(newer), newer.size());
  server.put("/downloads/manifest.json", manifest(4, listed));
  test::click(id, install->GetCenter());

  // The downloaded launcher closes once the installed copy holds the lock.
  std::optional<launcher::test::ChildExit> exit = first.wait(120s);
  ASSERT_TRUE(exit) << "the downloaded launcher did not hand over";
  EXPECT_EQ(exit->code, 0) << first.err();
  // The installed copy updated itself: launcher 4 runs with the launcher's
  // arguments (without the hand-over's wait for the lock) and the version it
  // was updated from, and the lock was let go for it.
  std::optional<launcher::test::StandInRecord> successor = launcher::test::wait_for_stand_in(record, 120s);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  ASSERT_TRUE(successor) << "launcher 4 did not start";
  EXPECT_THAT(successor->args, ElementsAre("--install-dir", windows_path(root), "--base-url", server.base_url(),
                                           "--after-self-update", "3", "--", "-windowed"));
  EXPECT_EQ(successor->lock, "held");
  RecordProperty("from_start_to_launcher_4_ms", static_cast<int>(whole.count()));
  // The installed copy closes after the hand-over, launcher 4 once its record is read.
  EXPECT_TRUE(launcher::test::wait_until([&] { return wine::wine_processes_under(dir.path()).empty(); }, 60s))
      << "a launcher still runs";
  wine::end_wine_processes_under(dir.path());

  EXPECT_TRUE(launcher::test::read_file(installed) == newer);
  EXPECT_TRUE(launcher::test::read_file(root / "DunmarrowLauncher.exe.old") == original);
  EXPECT_TRUE(launcher::test::read_file(downloaded) == original);
  EXPECT_FALSE(fs::exists(root / ".launcher-new"));
  const std::string log = launcher::test::read_file(root / "launcher.log");
  EXPECT_THAT(log, HasSubstr("launcher installed at "));
  EXPECT_THAT(log, HasSubstr("updating the launcher from v3 to v4"));
  EXPECT_THAT(log, HasSubstr("restarting into launcher v4"));
  EXPECT_EQ(settings::load_settings(settings::settings_path(root)).launcher_offer_dismissed, true);
  // The offer's shortcuts, as many as the log counts, are removed again: the prefix outlives the test.
  const std::vector<fs::path> links = shortcuts_in_prefix();
  EXPECT_THAT(log, HasSubstr(fmt::format("DunmarrowLauncher.exe ({} shortcut files)", links.size())));
  EXPECT_FALSE(links.empty());
  for (const fs::path& link : links) fs::remove(link);
}

}  // namespace
}  // namespace launcher::gui
