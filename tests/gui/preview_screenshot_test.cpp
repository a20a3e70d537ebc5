// The preview states drawn by the launcher's window under Xvfb: what the
// main button, the status block and the dialog of each say, clicks that would
// reach an engine changing nothing while links, the log, the game folder, the
// window's dialogs and "Copy details" work, and nothing written anywhere.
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

// The install root handed to the harness as a fixed path, so the expected sentences and opened
// files can be spelled out from it. The tests that inspect the disk use a temporary folder
// instead.
const std::string kRoot = "/home/player/.local/share/dunmarrow";

// A preview as the harness draws it, on kRoot.
Shot preview(const std::string& name, std::vector<std::string> more = {}) {
  // Extra arguments go behind the defaults. Callers that click pass a second "--frames" this way
  // and count on it replacing the 4, since four frames are too few for a click to be made and
  // answered.
  std::vector<std::string> args{"app", "--preview", name, "--install-dir", kRoot, "--frames", "4"};
  args.insert(args.end(), more.begin(), more.end());
  return screenshot(args);
}

// Same "r,g,b" form the harness writes for "status.color", with the opacity left out: GOLD becomes
// "217,165,68".
std::string colour(Color c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

// Draws each state once without any input and compares the report of the last frame with a row of
// the table, then checks that the table misses no listed name.
TEST(PreviewScreenshot, EveryStateShowsItsButtonAndStatus) {
  const std::string installed = "Installed in " + kRoot, installs = "Installs to " + kRoot;
  const std::string up_to_date = "text DunMarrow 0.13.0 is installed and up to date.";
  // Built from SITE_HOST, so the expected sentence follows the build's configuration instead of
  // fixing a host name here.
  const std::string offline_reason = fmt::format("Can't reach {}. Check your internet connection.", SITE_HOST);
  // The strings use the report's own notation. `line` starts with "text " for a sentence, or is
  // "progress " and the fraction to four decimals, or "progress indeterminate"; `actions` joins
  // the captions with "|". An empty `percent`, `detail` or `actions` means that the state shows
  // none.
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
  // The first two rows name no state: "Checking" differs from "checking" by its capital, so it
  // shows the installed, up-to-date game just as the empty name does. Percentages and fractions
  // must agree: 58.0 of 112.0 MB is 0.51786, reported as "progress 0.5179" and shown as 52%; 4.0
  // of 9.0 MB gives 0.4444 and 44%.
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
      {"changes", "Downloading…", "Downloading DunMarrow 0.13.0", GOLD, "31%", "progress 0.3125",
       "Downloading 3.2 MB of changes…  ·  1.1 MB/s  ·  2 s left", "Cancel"},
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
  // Targets are reported as "1" when present and "" when not.
  const std::string intact = "All 1843 files of DunMarrow 0.13.0 are intact.";
  // Keyed by state name; a state without an entry must open no dialog. The inner keys are looked
  // up in the report as they stand, but "tabs", "cards" and "launcher_sections" are not written by
  // the harness: the loop below adds them before comparing.
  const std::map<std::string, std::map<std::string, std::string>> dialogs = {
      {"first-run", {{"modal", "offer"}}},
      {"details", {{"modal", "details"}, {"text.details_text", "SHA-256 checksum mismatch"}}},
      {"settings",
       {{"modal", "settings"}, {"text.settings_tab", "launcher"}, {"tabs", "1"}, {"cards", ""},
        {"text.verify_sentence", intact}}},
      {"settings-game",
       {{"modal", "settings"}, {"text.settings_tab", "game_options"}, {"tabs", "1"}, {"cards", ""},
        {"text.rain", "Light rain"}, {"text.options_status", "Unsaved changes"}, {"launcher_sections", ""}}},
      {"settings-cards",
       {{"modal", "settings"}, {"text.settings_tab", "game_options"}, {"tabs", "1"}, {"cards", "1"},
        {"text.rain", "Light rain"}, {"text.options_status", "Unsaved changes"}, {"launcher_sections", ""}}},
      // One page without tabs: the game options, then the launcher's sections with the verification.
      {"settings-inline",
       {{"modal", "settings"}, {"tabs", ""}, {"cards", ""}, {"text.rain", "Light rain"},
        {"text.options_status", "Unsaved changes"}, {"launcher_sections", "1"}, {"text.verify_sentence", intact}}},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not const, unlike the shots in the other tests, because the derived keys are added to its
    // report.
    Shot shot = preview(c.name);
    // Targets are reported as rectangles, whose coordinates would tie the table to the layout.
    // Reducing them to "1" or "" lets the dialogs table ask only whether they are there; the tabs
    // count only when both are on screen.
    shot.report["tabs"] = shot.has("target.tab_launcher") && shot.has("target.tab_game_options") ? "1" : "";
    shot.report["cards"] = shot.has("target.option_cards") ? "1" : "";
    // The install field and the verify button stand for the launcher's own sections. Both are
    // needed, so a page showing just one of them does not pass as complete.
    shot.report["launcher_sections"] = shot.has("target.install_field") && shot.has("target.verify") ? "1" : "";
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
    // Shows that the run drew all the frames asked for, so the values below come from the fourth
    // frame and not from a run that ended early.
    EXPECT_EQ(shot.value("frames"), "4");
    EXPECT_EQ(shot.value("framebuffer"), "1100x680");
    EXPECT_EQ(shot.value("caption"), c.caption);
    EXPECT_EQ(shot.value("status.title"), c.title);
    EXPECT_EQ(shot.value("status.color"), colour(c.color));
    EXPECT_EQ(shot.value("status.percent"), c.percent);
    EXPECT_EQ(shot.value("status.line"), c.line);
    EXPECT_EQ(shot.value("status.detail"), c.detail);
    EXPECT_EQ(shot.value("status.actions"), c.actions);
    // The dialog the state opens over the screen, and what it says.
    const auto opens = dialogs.find(c.name);
    // The lookup works both ways: a dialog that appears over a state without an entry fails here,
    // just as a missing one fails in the other branch.
    if (opens == dialogs.end()) {
      EXPECT_EQ(shot.value("modal"), "");
    } else {
      // Only the listed keys are compared, so an entry names what sets its dialog apart and leaves
      // the rest of the report open.
      for (const auto& [key, value] : opens->second) EXPECT_EQ(shot.value(key), value) << key;
    }
    covered.insert(c.name);
  }
  // Catches a preview name added to the program without a row above. The rows for unlisted names
  // do no harm here, since the check runs only from the list to the table.
  for (std::string_view name : PREVIEW_NAMES) EXPECT_TRUE(covered.contains(std::string(name))) << name;
  // The main button's style follows: the game running, and nothing to do while another launcher works.
  EXPECT_EQ(preview("playing").value("style"), "playing");
  EXPECT_EQ(preview("fatal").value("style"), "disabled");
}

// Runs each state twice, untouched and with one click, and expects the same screen from both.
// Before comparing, it makes sure that the click took place, because a click that never happened
// would leave the screen unchanged too.
TEST(PreviewScreenshot, ClicksThatWouldReachTheEngineChangeNothing) {
  struct Case {
    std::string name;
    std::string target;  // what is clicked
  };
  // Each target is a button that would ask an engine for something, or the notice's close box.
  // "other" names no state and so supplies the "Check again" of the installed, up-to-date game.
  const Case cases[] = {
      {"update", "main"},          {"error", "Try again"},        {"downloading", "Cancel"},
      {"other", "Check again"},    {"update", "Play 0.12.0 anyway"}, {"notice", "notice_close"},
      {"self-update", "Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.target);
    const Shot before = preview(c.name);
    // Nothing after the "@" means no condition: the click starts as soon as the target is on
    // screen. "--until clicked" ends the run one frame after the click is finished, so 30 is only
    // the upper limit.
    const Shot after = preview(c.name, {"--frames", "30", "--clicks", c.target + "@", "--until", "clicked"});
    // The harness sets "pressing" when it starts the first step, so its absence means that the
    // target was never found.
    ASSERT_TRUE(after.has("pressing")) << c.target << " was not there to click";
    // The "clicked.N" keys name the links and buttons the app acted on. The main button has a key
    // of its own, "main_pressed.N", so its row rests on the "pressing" check above.
    if (c.target != "main") {
      bool acted = false;
      // The key ends in the number of the frame that took the click, which is not known
      // beforehand, so the report is searched by prefix.
      for (const auto& [key, value] : after.report) acted |= key.starts_with("clicked.") && value == c.target;
      EXPECT_TRUE(acted) << "the click did not reach " << c.target;
    }
    // "sent.N" holds a command the window gave out for the engine in frame N. Not one may appear,
    // in whichever frame.
    for (const auto& [key, value] : after.report) EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    // These keys hold the last frame's values, and the two runs differ in length. Equal values for
    // "downloading" therefore also show that its progress stands still while frames are drawn.
    for (const char* key : {"action", "caption", "status.title", "status.percent", "status.line", "status.detail",
                            "status.actions"}) {
      EXPECT_EQ(after.value(key), before.value(key)) << key;
    }
    // The notice stays up with its close box.
    EXPECT_EQ(after.has("target.notice_close"), c.name == "notice");
  }
}

// Opening a link or a file needs no engine, so it has to work in a preview too. The harness puts
// its own opener in place of the desktop's and reports the target as "opened.N", so no browser
// starts.
TEST(PreviewScreenshot, LinksAndTheLogStillOpen) {
  struct Case {
    std::string name;
    std::string target;
    std::string opened;
  };
  // Ends in a slash so that the footer's row can append its path directly.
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
    // Collects the targets of all frames. Comparing the whole list with a single element fails
    // when nothing was opened, when the wrong thing was, and when one click opened it twice.
    std::vector<std::string> opened;
    for (const auto& [key, value] : shot.report) {
      if (key.starts_with("opened.")) opened.push_back(value);
      EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    }
    EXPECT_EQ(opened, std::vector<std::string>{c.opened});
  }
}

// Gives the offer one answer per run and looks at what is left on the last frame: whether the
// dialog is still up, the state of its check box, and the screen underneath.
TEST(PreviewScreenshot, TheFirstRunOfferStaysUntilTurnedDown) {
  struct Case {
    std::string clicks;
    bool stays;
  };
  // The steps starting with "!" do without a named target: one presses Escape, the other clicks a
  // bare point of the window.
  const Case cases[] = {
      {"offer_install@", true},     // nothing to install in a preview; the offer waits
      {"offer_desktop@", true},     // the check box toggles
      {"offer_not_now@", false},
      {"!key:escape@", false},
      {"!at:1000,120@", false},     // a click outside the dialog
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicks);
    // There is no "--until", so all 16 frames are drawn and the dialog has time to react. The
    // harness clicks in a dialog only after the target has stood still for three frames, then
    // needs three more to aim, press and release: the release comes in the sixth frame at the
    // earliest.
    const Shot shot = preview("first-run", {"--frames", "16", "--clicks", c.clicks});
    // Without this check, the rows where the offer stays would pass even if the click had never
    // been made.
    ASSERT_TRUE(shot.clicked_all(c.clicks)) << shot.err;
    EXPECT_EQ(shot.value("modal"), c.stays ? "offer" : "");
    // The box starts ticked. Only the click on it reads back as "0"; the other answers leave it
    // alone, even those that close the dialog.
    EXPECT_EQ(shot.value("offer_desktop"), c.clicks == "offer_desktop@" ? "0" : "1");
    for (const auto& [key, value] : shot.report) EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    // The screen under it is the first run's whatever the answer.
    EXPECT_EQ(shot.value("caption"), "Install");
  }
}

// Dialogs belong to the window and not to the engine, so they open in a preview. Two different
// ways into the settings are tried, the gear and the status block's "Change folder".
TEST(PreviewScreenshot, TheWindowsOwnDialogsOpen) {
  struct Case {
    std::string name;
    std::string target;
    std::string modal;
  };
  const Case cases[] = {
      {"error", "Details", "details"}, {"notice", "Change folder", "settings"}, {"update", "gear", "settings"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.target);
    const Shot shot = preview(c.name, {"--frames", "40", "--clicks", c.target + "@", "--until", "clicked"});
    ASSERT_TRUE(shot.clicked_all(c.target + "@")) << shot.err;
    EXPECT_EQ(shot.value("modal"), c.modal);
    // The dialog must carry the failure's technical text, not merely be open.
    if (c.modal == "details") {
      EXPECT_EQ(shot.value("text.details_text"), "SHA-256 checksum mismatch");
    }
  }
}

TEST(PreviewScreenshot, TheErrorDetailsCopyAndClose) {
  // "details" opens with them; closing them leaves the "error" screen.
  const Shot error = preview("error");
  // Starts with the dialog open and closes it, which has to leave the same caption and status as
  // the "error" preview that never had it open.
  const Shot closed = preview("details", {"--frames", "40", "--clicks", "details_close@", "--until", "clicked"});
  ASSERT_TRUE(closed.clicked_all("details_close@")) << closed.err;
  EXPECT_EQ(closed.value("modal"), "");
  for (const char* key : {"caption", "status.title", "status.line", "status.actions"}) {
    EXPECT_EQ(closed.value(key), error.value(key)) << key;
  }

  // The harness reports "clipboard" only once the copied flag is set, and writes its line feeds as
  // a backslash and an n. The text is searched for the failure's detail instead of compared whole,
  // so other lines may surround it.
  const Shot copied = preview("details", {"--frames", "40", "--clicks", "details_copy@", "--until", "clicked"});
  ASSERT_TRUE(copied.clicked_all("details_copy@")) << copied.err;
  EXPECT_EQ(copied.value("details_copied"), "1");
  EXPECT_NE(copied.value("clipboard").find("SHA-256 checksum mismatch"), std::string::npos)
      << copied.value("clipboard");
  // Copying leaves the dialog open; only closing it takes it away.
  EXPECT_EQ(copied.value("modal"), "details");

  struct Case {
    std::string target;
    std::string opened;
  };
  // The two remaining buttons hand something to the opener: one the log below the install root,
  // the other the community chat's address.
  for (const Case& c : {Case{"details_open_log", kRoot + "/launcher.log"},
                        Case{"details_report", std::string(COMMUNITY_CHAT_URL)}}) {
    SCOPED_TRACE(c.target);
    const Shot shot = preview("details", {"--frames", "40", "--clicks", c.target + "@", "--until", "clicked"});
    ASSERT_TRUE(shot.clicked_all(c.target + "@")) << shot.err;
    std::vector<std::string> opened_targets;
    for (const auto& [key, value] : shot.report) {
      if (key.starts_with("opened.")) opened_targets.push_back(value);
    }
    EXPECT_EQ(opened_targets, std::vector<std::string>{c.opened});
  }
}

// Every file and folder under `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root);

// Clicks through the settings with a temporary home folder in place of the fixed path, so that
// besides the answer on screen it can be checked that the disk stayed empty.
TEST(PreviewScreenshot, TheSettingsPanelOpensFoldersAndSavesNothing) {
  launcher::test::TempDir home;
  // Where the default install root lies under the given home. It is only computed for comparison
  // and never created here, so its appearance would show up as a write.
  const fs::path root = home / ".local/share/dunmarrow";
  struct Case {
    std::string name;
    std::string clicks;
    std::string key;  // what the answer changed on screen, or what was opened
    std::string value;
  };
  const std::string intact = "All 1843 files of DunMarrow 0.13.0 are intact.";
  // `key` selects the kind of check: "opened" compares what went to the opener, a "target." key
  // asks whether that target is on screen, and other keys are compared by their text. Verifying
  // and repairing both end with the sentence the preview starts with, while restoring the defaults
  // turns the sample's "Light rain" into "Off".
  const Case cases[] = {
      {"settings", "open_game_folder@", "opened", root.string()},
      {"settings", "open_log@", "opened", (root / "launcher.log").string()},
      {"settings", "verify@", "text.verify_sentence", intact},
      {"settings", "repair@", "text.verify_sentence", intact},
      {"settings", "keep_open@", "close_on_launch", "0"},
      {"settings", "uninstall@", "target.uninstall_confirmation", "1"},
      {"settings-game", "save_options@", "text.options_status", "Saved for next launch"},
      {"settings-game", "restore_defaults@", "text.rain", "Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.clicks);
    // Calls the harness directly, because preview() would add "--install-dir" with the fixed path
    // and the default root under this home would not be used.
    const Shot shot = screenshot(
        {"app", "--preview", c.name, "--home", home.path().string(), "--frames", "30", "--clicks", c.clicks});
    ASSERT_TRUE(shot.clicked_all(c.clicks)) << shot.err;
    EXPECT_EQ(shot.value("modal"), "settings");
    std::vector<std::string> opened;
    for (const auto& [key, value] : shot.report) {
      if (key.starts_with("opened.")) opened.push_back(value);
      EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
    }
    if (c.key == "opened") {
      EXPECT_EQ(opened, std::vector<std::string>{c.value});
    } else {
      // Rows that are not about opening must hand nothing to the opener either.
      EXPECT_TRUE(opened.empty());
      // A target's value is a rectangle, so it is reduced to "1" or "" first: after "uninstall@"
      // the confirmation is present, which gives "1" and matches the row.
      EXPECT_EQ(c.key.starts_with("target.") ? (shot.has(c.key) ? "1" : "") : shot.value(c.key), c.value);
    }
    // No settings file, no install root, no log: the preview wrote nothing.
    EXPECT_EQ(tree(home.path()), std::set<std::string>{});
  }
}

// Folders are listed as well as files, so even an empty folder left behind is noticed. Only names
// are compared; that is enough here, since the watched trees start out with nothing but empty
// folders. A root that does not exist makes the iterator throw, which fails the test.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    found.insert(fs::relative(entry.path(), root).string());
  }
  return found;
}

// Starts the real launcher binary in a process of its own and works its window from outside, where
// the tests above go through the harness.
TEST(PreviewProgram, ThePreviewWritesNothing) {
  launcher::test::TempDir dir;
  const fs::path root = dir / "root";
  for (const char* folder : {"root", "home", "cache", "config", "data"}) fs::create_directories(dir / folder);
  // Mesa may keep a shader cache: it goes to a folder of its own, apart from what is watched.
  launcher::test::TempDir cache;
  // Taken once, after the folders are made and before either run. The second run is measured
  // against the same list, so it would also show leftovers of the first.
  const std::set<std::string> before = tree(dir.path());
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "--install-dir given" : "the default install root");
    std::vector<std::string> args{LAUNCHER_BINARY, "--ui-preview", "update"};
    // Without the option the launcher settles on its own default root, which has to stay unwritten
    // just like a given one.
    if (given) args.insert(args.end(), {"--install-dir", root.string()});
    launcher::test::ChildProcess launcher(
        LAUNCHER_BINARY, args,
        launcher::test::ChildOptions{
            .env = test::launcher_environment(dir.path(), {{"XDG_CACHE_HOME", cache.path().string()}}), .fd3 = {}});
    // The window is up; the player presses Update, then closes the window.
    const std::string window = test::launcher_window(launcher.pid());
    // Stops here when no window was found, since the click and the close below need one; the
    // launcher's error output is printed to tell why.
    ASSERT_FALSE(window.empty()) << launcher.err();
    // A fixed point of the window, not a target looked up by name as the harness does. It has to
    // follow the main button if the layout moves.
    test::click(window, 916, 621);
    test::close_window(window);
    // The wait is limited, so a launcher that ignores the close request fails the test instead of
    // hanging it.
    const std::optional<launcher::test::ChildExit> exit = launcher.wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit) << "the window did not close";
    EXPECT_EQ(exit->code, 0) << launcher.err();
    EXPECT_EQ(tree(dir.path()), before);
  }
}

}  // namespace
}  // namespace launcher::gui
