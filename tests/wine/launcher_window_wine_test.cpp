// The real DunmarrowLauncher.exe in window mode under Wine on the test's
// Xvfb, the way a Windows player meets it: a Windows release published with
// the release tool on the loopback, the window found by its title and
// clicked with xdotool until the game is installed and then started, with
// the player's game options, after a link of the top bar went to the browser
// through the shell's opener. The Windows build's test list starts this
// program with
//   WINE_PROGRAM         wine64
//   WINDOWS_LAUNCHER     DunmarrowLauncher.exe
//   WINDOWS_SAMPLE_GAME  the sample game built for Windows
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/window_driver.h"
#include "wine/wine_paths.h"
#include "wine/wine_session.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using wine::setting;
using wine::windows_path;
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

}  // namespace
}  // namespace launcher::gui
