// The real DunmarrowLauncher.exe in window mode under Wine on the test's
// Xvfb, the way a Windows player meets it: a Windows release published with
// the release tool on the loopback, the window found by its title and
// clicked with xdotool until the game is installed and then started, with
// the player's game options, after a link of the top bar went to the browser
// through the shell's opener; the launcher installed from Downloads by its
// offer, whose installed copy then replaces itself with a newer launcher; and
// that update paused by the player and continued at the next start.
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
#include <memory>
#include <optional>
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
#include "support/xvfb.h"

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

// A release that announces launcher `launcher`; from 4 on it lists `newer`
// as the Windows launcher file. The game's entry is never downloaded here.
std::string launcher_manifest(std::uint32_t launcher, const std::string& newer) {
  std::string listed;
  if (launcher > LAUNCHER_VERSION) {
    listed = fmt::format(
        R"(, "launchers": {{"windows": {{"file": "DunmarrowLauncher-v4.exe", "sha256": "{}", "size": {}}}}})",
        sha256_hex(newer), newer.size());
  }
  return fmt::format(R"({{"schema": 1, "version": "1.0", "date": "2026-11-02", "launcher": {}, )"
                     R"("platforms": {{"windows": {{"file": "Dunmarrow-Windows.zip", "sha256": "{}", "size": 1}}}}{}}})",
                     launcher, std::string(64, '0'), listed);
}

// The launcher at `exe` started in window mode on `root`, as a player starts
// it; a successor records into `record`, and takes the lock of `root`.
std::unique_ptr<ChildProcess> start_launcher(const fs::path& exe, const fs::path& root,
                                             const launcher::test::ReleaseServer& server, const fs::path& record) {
  const std::string wine = setting("WINE_PROGRAM");
  return std::make_unique<ChildProcess>(
      wine,
      std::vector<std::string>{wine, exe.string(), "--install-dir", windows_path(root), "--base-url",
                               server.base_url(), "--", "-windowed"},
      ChildOptions{.env = environment_with({{"DISPLAY", test::test_display()},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"DUNMARROW_INSTALL_DIR", std::nullopt},
                                            {"DUNMARROW_DOWNLOAD_URL", std::nullopt},
                                            // What the successors record into, down the hand-overs.
                                            {"STAND_IN_RECORD", windows_path(record)},
                                            {"STAND_IN_LOCK", windows_path(root / "launcher.lock")},
                                            // Wine's menu builder would copy shortcuts into the Linux menus.
                                            {"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}}),
                   .fd3 = {}});
}

// The launcher window Wine shows (its title is the window's), or empty.
std::string launcher_window() { return test::find_window({"--name", "^DunMarrow$"}); }

std::string log_of(const fs::path& root) {
  return fs::exists(root / "launcher.log") ? launcher::test::read_file(root / "launcher.log") : "";
}

// Whether the launcher on `root` saw launcher 4 take over (it logs that
// once launcher 4 holds the lock, and closes).
bool restarted_into_launcher_4(const fs::path& root) {
  return launcher::test::wait_until(
      [&] { return log_of(root).find("restarting into launcher v4") != std::string::npos; }, 120s);
}

// Launcher 4 as it records its start: with the launcher's arguments (without
// a hand-over's wait for the lock) and the version it was updated from, and
// holding the lock, which the launcher it replaced let go for it.
void expect_started_as_launcher_4(const std::optional<launcher::test::StandInRecord>& successor, const fs::path& root,
                                  const launcher::test::ReleaseServer& server) {
  ASSERT_TRUE(successor) << "launcher 4 did not start";
  EXPECT_THAT(successor->args, ElementsAre("--install-dir", windows_path(root), "--base-url", server.base_url(),
                                           "--after-self-update", "3", "--", "-windowed"));
  EXPECT_EQ(successor->lock, "held");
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
  server.put("/downloads/manifest.json", launcher_manifest(LAUNCHER_VERSION, newer));
  server.put("/downloads/DunmarrowLauncher-v4.exe", newer);
  server.put("/status", R"({"players_online": 12})");
  for (const fs::path& stale : shortcuts_in_prefix()) fs::remove(stale);

  const fs::path root = dir / "Games" / "DunMarrow", downloaded = dir / "Downloads" / "DunmarrowLauncher.exe";
  const fs::path installed = root / "DunmarrowLauncher.exe", record = dir / "successor-record";
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(setting("WINDOWS_LAUNCHER"), downloaded);
  const auto begun = std::chrono::steady_clock::now();
  std::unique_ptr<ChildProcess> first = start_launcher(downloaded, root, server, record);
  const std::string id = launcher_window();
  ASSERT_FALSE(id.empty()) << first->err();

  // The offer once the first check is over: its gold "Install launcher".
  const std::optional<ImRect> install = test::wait_for_gold_button(id, 120s);
  ASSERT_TRUE(install) << "no launcher offer";
  server.put("/downloads/manifest.json", launcher_manifest(4, newer));
  test::click(id, install->GetCenter());

  // The downloaded launcher closes once the installed copy holds the lock.
  std::optional<launcher::test::ChildExit> exit = first->wait(120s);
  ASSERT_TRUE(exit) << "the downloaded launcher did not hand over";
  EXPECT_EQ(exit->code, 0) << first->err();
  // The installed copy updated itself. Launcher 4 holds the lock until its
  // record is read, which is left until the installed copy has seen it take over.
  EXPECT_TRUE(restarted_into_launcher_4(root)) << log_of(root);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  expect_started_as_launcher_4(launcher::test::wait_for_stand_in(record, 0ms), root, server);
  RecordProperty("from_start_to_launcher_4_ms", static_cast<int>(whole.count()));
  // The installed copy closes after the hand-over, launcher 4 once its record is read.
  EXPECT_TRUE(launcher::test::wait_until([&] { return wine::wine_processes_under(dir.path()).empty(); }, 60s))
      << "a launcher still runs";
  wine::end_wine_processes_under(dir.path());

  EXPECT_TRUE(launcher::test::read_file(installed) == newer);
  EXPECT_TRUE(launcher::test::read_file(root / "DunmarrowLauncher.exe.old") == original);
  EXPECT_TRUE(launcher::test::read_file(downloaded) == original);
  EXPECT_FALSE(fs::exists(root / ".launcher-new"));
  const std::string log = log_of(root);
  EXPECT_THAT(log, HasSubstr("launcher installed at "));
  EXPECT_THAT(log, HasSubstr("updating the launcher from v3 to v4"));
  EXPECT_EQ(settings::load_settings(settings::settings_path(root)).launcher_offer_dismissed, true);
  // The offer's shortcuts, as many as the log counts, are removed again: the prefix outlives the test.
  const std::vector<fs::path> links = shortcuts_in_prefix();
  EXPECT_THAT(log, HasSubstr(fmt::format("DunmarrowLauncher.exe ({} shortcut files)", links.size())));
  EXPECT_FALSE(links.empty());
  for (const fs::path& link : links) fs::remove(link);
}

// The player pauses the launcher's own update (the status block's "Cancel"
// while it downloads) and closes the launcher; the next start continues the
// update from the partial file and restarts into launcher 4.
TEST(WindowsLauncherWindow, PausedLauncherUpdateContinuesAtTheNextStart) {
  launcher::test::TempDir dir;
  launcher::test::ReleaseServer server;
  const std::string newer = launcher::test::read_file(setting("WINDOWS_STAND_IN"));
  const std::string original = launcher::test::read_file(setting("WINDOWS_LAUNCHER"));
  ASSERT_FALSE(newer.empty() || original.empty());
  const std::string file = "/downloads/DunmarrowLauncher-v4.exe";
  server.put("/downloads/manifest.json", launcher_manifest(4, newer));
  server.put(file, newer);
  server.put("/status", R"({"players_online": 12})");
  // Nothing of the file arrives until the hold is released.
  server.hold(file, 0);
  const fs::path root = dir / "DunMarrow", exe = root / "DunmarrowLauncher.exe", record = dir / "successor-record";
  const fs::path partial = root / ("DunmarrowLauncher-v4.exe." + sha256_hex(newer).substr(0, 16) + ".part");
  fs::create_directories(root);
  fs::copy_file(setting("WINDOWS_LAUNCHER"), exe);

  std::unique_ptr<ChildProcess> paused = start_launcher(exe, root, server, record);
  const std::string id = launcher_window();
  ASSERT_FALSE(id.empty()) << paused->err();
  // Where the status block puts "Cancel" while the launcher's download has received nothing yet.
  const test::Shot status = test::screenshot(
      {"app", "--state", "launcher-download", "--size-bytes", std::to_string(newer.size()), "--frames", "3"});
  const ImVec2 cancel = status.rect("target.Cancel").GetCenter();
  ASSERT_TRUE(launcher::test::wait_until([&] { return server.count(file) > 0; }, 120s)) << "no download started";
  auto log = [&] { return log_of(root); };
  EXPECT_TRUE(launcher::test::wait_until(
      [&] {
        test::click(id, cancel);
        return log().find("launcher update failed: cancelled") != std::string::npos;
      },
      30s))
      << "Cancel did nothing\n"
      << log();
  EXPECT_TRUE(fs::exists(partial)) << "the partial download was not kept";
  EXPECT_TRUE(launcher::test::read_file(exe) == original);
  EXPECT_FALSE(paused->wait(0ms)) << "the launcher closed";
  // The player closes it.
  EXPECT_TRUE(launcher::test::close_window(test::test_display(), std::stoul(id)));
  std::optional<launcher::test::ChildExit> closed = paused->wait(60s);
  ASSERT_TRUE(closed) << "the launcher did not close";
  EXPECT_EQ(closed->code, 0) << paused->err();
  EXPECT_FALSE(fs::exists(record)) << "a successor was started";

  server.release_hold();
  std::unique_ptr<ChildProcess> next = start_launcher(exe, root, server, record);
  EXPECT_TRUE(restarted_into_launcher_4(root)) << log();
  std::optional<launcher::test::ChildExit> handed_over = next->wait(60s);
  ASSERT_TRUE(handed_over) << "the launcher did not close after the update";
  EXPECT_EQ(handed_over->code, 0) << next->err();
  expect_started_as_launcher_4(launcher::test::wait_for_stand_in(record, 0ms), root, server);
  // Launcher 4 ends once its record is read.
  EXPECT_TRUE(launcher::test::wait_until([&] { return wine::wine_processes_under(dir.path()).empty(); }, 60s))
      << "launcher 4 still runs";
  wine::end_wine_processes_under(dir.path());
  EXPECT_TRUE(launcher::test::read_file(exe) == newer);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(server.count(file), 2u);
}

}  // namespace
}  // namespace launcher::gui
