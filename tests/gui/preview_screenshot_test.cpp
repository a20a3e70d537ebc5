// The preview states drawn by the launcher's window under Xvfb: what the
// main button and the status block of each say, clicks that would reach an
// engine changing nothing, and the real program writing nothing anywhere.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/build_config.h"
#include "gui/preview.h"
#include "gui/screenshot_support.h"
#include "gui/launcher_program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using test::screenshot;
using test::Shot;

const std::string kRoot = "/home/player/.local/share/dunmarrow";

// A preview as the harness draws it, on kRoot.
Shot preview(const std::string& name, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"app", "--preview", name, "--install-dir", kRoot, "--frames", "4"};
  args.insert(args.end(), more.begin(), more.end());
  return screenshot(args);
}

std::string colour(Color c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

TEST(PreviewScreenshot, EveryStateShowsItsButtonAndStatus) {
  const std::string installed = "Installed in " + kRoot, installs = "Installs to " + kRoot;
  const std::string up_to_date = "text DunMarrow 0.13.0 is installed and up to date.";
  const std::string offline_reason = fmt::format("Can't reach {}. Check your internet connection.", SITE_HOST);
  struct Case {
    std::string name;
    std::string caption;
    std::string title;
    Color color;
    std::string percent;
    std::string line;
    std::string detail;
    std::string actions;
  };
  const Case cases[] = {
      {"Checking", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
      {"", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
      {"checking", "Checking…", "Checking for updates", GOLD, "", "progress indeterminate",
       fmt::format("Asking {} for the latest version…", SITE_HOST), ""},
      {"first-run", "Install", "Ready to install", GOLD, "", "text DunMarrow 0.13.0  ·  111.9 MB download", installs,
       "Change folder"},
      {"update", "Update", "Update available", GOLD, "", "text DunMarrow 0.13.0 is out  ·  111.9 MB download",
       "Released 18 October 2026. You have 0.12.0.", "Play 0.12.0 anyway"},
      {"notice", "Install", "Ready to install", GOLD, "", "text DunMarrow 0.13.0  ·  111.9 MB download", installs,
       "Change folder"},
      {"downloading", "Downloading…", "Downloading DunMarrow 0.13.0", GOLD, "52%", "progress 0.5179",
       "58.0 MB of 112.0 MB  ·  4.3 MB/s  ·  13 s left", "Cancel"},
      {"verifying", "Verifying…", "Verifying the download", GOLD, "0%", "progress 0.0000",
       "Checking the SHA-256 of 112.0 MB", ""},
      {"extracting", "Installing…", "Installing DunMarrow 0.13.0", GOLD, "63%", "progress 0.6339", "Unpacking files…",
       ""},
      {"self-update", "Updating…", "Updating the launcher to v3", GOLD, "44%", "progress 0.4444",
       "4.0 MB of 9.0 MB  ·  4.3 MB/s  ·  1 s left", "Cancel"},
      {"playing", "Playing", "Playing", ONLINE, "", "text DunMarrow 0.13.0 is running. Have fun!",
       "Close the game to update, verify or repair it.", ""},
      {"offline", "Play", "Offline", WARNING, "", "text Can't check for updates. You can still play DunMarrow 0.13.0.",
       offline_reason, "Check again"},
      {"error", "Update", "Couldn't update to DunMarrow 0.13.0", WARNING, "",
       "text The download was damaged on the way, so it was thrown away. Please try again.", "",
       "Details|Open log|Try again"},
      {"details", "Update", "Couldn't update to DunMarrow 0.13.0", WARNING, "",
       "text The download was damaged on the way, so it was thrown away. Please try again.", "",
       "Details|Open log|Try again"},
      {"fatal", "Unavailable", "Launcher already open", WARNING, "",
       "text Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.",
       "", ""},
      {"settings", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
      {"settings-game", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
      {"settings-cards", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
      {"settings-inline", "Play", "Ready to play", ONLINE, "", up_to_date, installed, "Check again"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = preview(c.name);
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
    EXPECT_EQ(shot.value("frames"), "4");
    EXPECT_EQ(shot.value("framebuffer"), "1100x680");
    EXPECT_EQ(shot.value("caption"), c.caption);
    EXPECT_EQ(shot.value("status.title"), c.title);
    EXPECT_EQ(shot.value("status.color"), colour(c.color));
    EXPECT_EQ(shot.value("status.percent"), c.percent);
    EXPECT_EQ(shot.value("status.line"), c.line);
    EXPECT_EQ(shot.value("status.detail"), c.detail);
    EXPECT_EQ(shot.value("status.actions"), c.actions);
    covered.insert(c.name);
  }
  for (std::string_view name : PREVIEW_NAMES) EXPECT_TRUE(covered.contains(std::string(name))) << name;
  // The main button's style follows: the game running, and nothing to do while another launcher works.
  EXPECT_EQ(preview("playing").value("style"), "playing");
  EXPECT_EQ(preview("fatal").value("style"), "disabled");
}

TEST(PreviewScreenshot, ClicksThatWouldReachTheEngineChangeNothing) {
  struct Case {
    std::string name;
    std::string target;  // what is clicked
  };
  const Case cases[] = {
      {"update", "main"},          {"error", "Try again"},        {"downloading", "Cancel"},
      {"other", "Check again"},    {"update", "Play 0.12.0 anyway"}, {"notice", "notice_close"},
      {"self-update", "Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.target);
    const Shot before = preview(c.name);
    const Shot after = preview(c.name, {"--frames", "30", "--clicks", c.target + "@", "--until", "clicked"});
    ASSERT_TRUE(after.has("pressing")) << c.target << " was not there to click";
    if (c.target != "main") {
      bool acted = false;
      for (const auto& [key, value] : after.report) acted |= key.starts_with("clicked.") && value == c.target;
      EXPECT_TRUE(acted) << "the click did not reach " << c.target;
    }
    for (const auto& [key, value] : after.report) EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    for (const char* key : {"action", "caption", "status.title", "status.percent", "status.line", "status.detail",
                            "status.actions"}) {
      EXPECT_EQ(after.value(key), before.value(key)) << key;
    }
    // The notice stays up with its close box.
    EXPECT_EQ(after.has("target.notice_close"), c.name == "notice");
  }
}

TEST(PreviewScreenshot, LinksAndTheLogStillOpen) {
  struct Case {
    std::string name;
    std::string target;
    std::string opened;
  };
  const std::string site = fmt::format("https://{}/", SITE_HOST);
  const Case cases[] = {
      {"error", "Open log", kRoot + "/launcher.log"},
      {"downloading", "Discord", std::string(COMMUNITY_CHAT_URL)},
      {"fatal", "Website", site},
      {"offline", "footer", site + "updates/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.target);
    const Shot shot = preview(c.name, {"--frames", "30", "--clicks", c.target + "@", "--until", "clicked"});
    std::vector<std::string> opened;
    for (const auto& [key, value] : shot.report) {
      if (key.starts_with("opened.")) opened.push_back(value);
      EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    }
    EXPECT_EQ(opened, std::vector<std::string>{c.opened});
  }
}

// Every file and folder under `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    found.insert(fs::relative(entry.path(), root).string());
  }
  return found;
}

TEST(PreviewProgram, ThePreviewWritesNothing) {
  launcher::test::TempDir dir;
  const fs::path root = dir / "root";
  for (const char* folder : {"root", "home", "cache", "config", "data"}) fs::create_directories(dir / folder);
  // Mesa may keep a shader cache: it goes to a folder of its own, apart from what is watched.
  launcher::test::TempDir cache;
  const std::set<std::string> before = tree(dir.path());
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "--install-dir given" : "the default install root");
    std::vector<std::string> args{LAUNCHER_BINARY, "--ui-preview", "update"};
    if (given) args.insert(args.end(), {"--install-dir", root.string()});
    launcher::test::ChildProcess launcher(
        LAUNCHER_BINARY, args,
        launcher::test::ChildOptions{
            .env = test::launcher_environment(dir.path(), {{"XDG_CACHE_HOME", cache.path().string()}}), .fd3 = {}});
    // The window is up; the player presses Update, then closes the window.
    const std::string window = test::launcher_window(launcher.pid());
    ASSERT_FALSE(window.empty()) << launcher.err();
    test::click(window, 916, 621);
    test::close_window(window);
    const std::optional<launcher::test::ChildExit> exit = launcher.wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit) << "the window did not close";
    EXPECT_EQ(exit->code, 0) << launcher.err();
    EXPECT_EQ(tree(dir.path()), before);
  }
}

}  // namespace
}  // namespace launcher::gui
