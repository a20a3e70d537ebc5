// The settings panel drawn by the real window under Xvfb over fixed engine
// states: both tabs, the install location by state, the game files with
// their report, progress and uninstall confirmation, the game options with
// the arguments checked as the player types, the two other layouts, and the
// folder picker with a stand-in zenity. Checked by the positions and texts
// the harness reports and by pixels.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gui/options/settings_panel.h"
#include "gui/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using test::near;
using test::screenshot;
using test::Shot;

// The panel over a fixed state; with clicks, a few frames more, by when
// every click is done and the panel has settled.
Shot settings(const std::string& state, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"app", "--state", state, "--open", "settings", "--frames", "16"};
  const auto clicks = std::find(extra.begin(), extra.end(), "--clicks");
  if (clicks != extra.end()) args.insert(args.end(), {"--frames", "40"});
  args.insert(args.end(), extra.begin(), extra.end());
  Shot shot = screenshot(args);
  if (clicks != extra.end()) {
    EXPECT_TRUE(shot.clicked_all(*std::next(clicks))) << "not every click happened";
  }
  return shot;
}

TEST(SettingsScreenshot, LauncherTabByEngineState) {
  struct Case {
    const char* state;
    const char* hint;
    bool editable;
    bool maintain;  // verify, repair and uninstall enabled
    bool install_launcher;
  };
  const Case cases[] = {
      {"install", "Choose before installing. The game needs about 1 GB.", true, false, true},
      {"play", "To move the game, uninstall it below, then choose a new folder and install again.", false, true, true},
      {"checking", "Wait for the current task to finish.", false, false, true},
      {"playing", "To move the game, uninstall it below, then choose a new folder and install again.", false, false,
       true},
      {"verified", "To move the game, uninstall it below, then choose a new folder and install again.", false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Shot shot = settings(c.state);
    ASSERT_EQ(shot.value("modal"), "settings");
    EXPECT_EQ(shot.value("text.settings_tab"), "launcher");
    EXPECT_EQ(shot.value("text.install_hint"), c.hint);
    EXPECT_EQ(shot.value("text.browse_enabled"), c.editable ? "1" : "0");
    EXPECT_FALSE(shot.has("target.use_folder"));  // the field holds the current root
    EXPECT_EQ(shot.value("text.install_text"), shot.value("install_root"));
    // The field 470 wide with "Browse…" 10 to its right, on one row.
    const ImRect field = shot.rect("target.install_field"), browse = shot.rect("target.browse");
    EXPECT_FLOAT_EQ(field.GetWidth(), 470);
    EXPECT_FLOAT_EQ(browse.Min.x - field.Max.x, 10);
    EXPECT_NEAR(browse.GetCenter().y, field.GetCenter().y, 2);
    // Enabled secondary buttons have cream captions, disabled ones dim ones.
    for (const char* name : {"verify", "repair", "uninstall"}) {
      const ImRect r = shot.rect(std::string("target.") + name);
      EXPECT_EQ(shot.has_color(r, CREAM, 20), c.maintain) << name;
    }
    EXPECT_TRUE(shot.has_color(shot.rect("target.open_game_folder"), CREAM, 20));
    EXPECT_TRUE(shot.has_color(shot.rect("target.open_log"), CREAM, 20));
    EXPECT_EQ(shot.has("target.install_launcher"), c.install_launcher);
    // The default: the launcher closes when the game starts.
    EXPECT_TRUE(shot.has_color(shot.rect("target.close_launcher"), GOLD, 6));
    EXPECT_EQ(shot.value("close_on_launch"), "1");
  }
}

TEST(SettingsScreenshot, VerifyReportAndMaintenanceProgress) {
  Shot intact = settings("verified", {"--size", "1100x900"});
  EXPECT_EQ(intact.value("text.verify_sentence"), "All 1843 files of DunMarrow 0.13.0 are intact.");
  EXPECT_TRUE(intact.has_color(intact.rect("target.verify_sentence"), ONLINE, 25));
  EXPECT_FALSE(intact.has("target.maintenance_progress"));

  Shot damaged = settings("verify-problems", {"--size", "1100x900"});
  EXPECT_EQ(damaged.value("text.verify_sentence"), "3 files are damaged or missing in 0.13.0. Press Repair to fix them.");
  EXPECT_TRUE(damaged.has_color(damaged.rect("target.verify_sentence"), DANGER, 25));

  // A repair at 25 %: a bar 8 high across the panel, filled a quarter.
  Shot repairing = settings("repairing", {"--size", "1100x900"});
  ASSERT_TRUE(repairing.has("target.maintenance_progress"));
  EXPECT_FALSE(repairing.has("text.verify_sentence"));
  const ImRect bar = repairing.rect("target.maintenance_progress");
  EXPECT_FLOAT_EQ(bar.GetHeight(), 8);
  EXPECT_FLOAT_EQ(bar.GetWidth(), SETTINGS_WIDTH);
  const float inner = bar.GetWidth() - 4;
  EXPECT_FALSE(near(repairing.pixel(bar.Min.x + 2 + inner * 0.2f, bar.GetCenter().y), INK, 10));
  EXPECT_TRUE(near(repairing.pixel(bar.Min.x + 2 + inner * 0.3f, bar.GetCenter().y), INK, 3));
}

TEST(SettingsScreenshot, UninstallAsksFirst) {
  Shot asked = settings("play", {"--size", "1100x900", "--clicks", "uninstall@"});
  ASSERT_TRUE(asked.has("target.uninstall_confirmation"));
  const ImRect frame = asked.rect("target.uninstall_confirmation");
  EXPECT_TRUE(near(asked.pixel(frame.Min.x + 6, frame.Min.y + 6), Color{46, 23, 18}, 2));
  EXPECT_TRUE(asked.has_color(asked.rect("target.remove_game_files"), GOLD, 3));
  // "Keep" takes the question away; so does closing the panel.
  for (const char* answer : {"keep@", "!key:escape@;!open:settings@"}) {
    Shot kept = settings("play", {"--size", "1100x900", "--clicks", std::string("uninstall@;") + answer});
    EXPECT_FALSE(kept.has("target.uninstall_confirmation")) << answer;
  }
}

TEST(SettingsScreenshot, UseThisFolderOnlyForAnotherFolder) {
  struct Case {
    const char* text;
    bool offered;
  };
  const Case cases[] = {{"/srv/games", true}, {"   ", false}};
  for (const Case& c : cases) {
    Shot shot = settings("install", {"--clicks", std::string("!install-text:") + c.text + "@"});
    EXPECT_EQ(shot.has("target.use_folder"), c.offered) << c.text;
    if (c.offered) {
      EXPECT_TRUE(shot.has_color(shot.rect("target.use_folder"), GOLD, 3));
    }
  }
  // Installed: not editable, so never offered.
  EXPECT_FALSE(settings("play", {"--clicks", "!install-text:/srv/games@"}).has("target.use_folder"));
}

TEST(SettingsScreenshot, GameOptionsShowTheArgumentErrorWhileTyping) {
  // An unclosed quote: the error line in gold and "Save game options" disabled.
  Shot open_quote = screenshot({"app", "--state", "play", "--open", "game-options", "--frames", "16",
                                "--extra-arguments", "-windowed \"C:\\My Games"});
  ASSERT_EQ(open_quote.value("text.settings_tab"), "game_options");
  EXPECT_EQ(open_quote.value("text.arguments_error"), "Close the double quote in Extra launch arguments");
  EXPECT_TRUE(open_quote.has_color(open_quote.rect("target.arguments_error"), GOLD, 12));
  const ImRect save = open_quote.rect("target.save_options");
  EXPECT_TRUE(near(open_quote.pixel(save.Min.x + 3, save.GetCenter().y), RAISED, 3));
  EXPECT_EQ(open_quote.value("text.options_status"), "Unsaved changes");

  // Typing the closing quote takes the error away at once and enables saving.
  Shot closed = screenshot({"app", "--state", "play", "--open", "game-options", "--frames", "20",
                            "--extra-arguments", "-windowed \"C:\\My Games", "--clicks",
                            "extra_arguments@;!type:\"@"});
  EXPECT_FALSE(closed.has("text.arguments_error"));
  const ImRect enabled = closed.rect("target.save_options");
  EXPECT_TRUE(near(closed.pixel(enabled.Min.x + 3, enabled.GetCenter().y), GOLD, 3));

  // And typing an opening quote into a valid text brings it back.
  Shot typed = screenshot({"app", "--state", "play", "--open", "game-options", "--frames", "20", "--clicks",
                           "extra_arguments@;!type:-x \"a b@"});
  EXPECT_EQ(typed.value("text.arguments_error"), "Close the double quote in Extra launch arguments");
}

// Letters and the Escape that follows them can reach the window in one frame
// on a busy machine: the panel closes with the letters in the field.
TEST(SettingsScreenshot, EscapeInTheSameFrameAsTheLastLetterKeepsIt) {
  Shot reopened = screenshot({"app", "--state", "play", "--open", "game-options", "--frames", "30",
                              "--extra-arguments", "-windowed \"C:\\My Games", "--clicks",
                              "extra_arguments@;!type-escape:\"@;!wait@;!wait@;!wait@;!open:game-options@"});
  ASSERT_EQ(reopened.value("text.settings_tab"), "game_options");
  EXPECT_FALSE(reopened.has("text.arguments_error")) << "the closing quote was lost";
}

TEST(SettingsScreenshot, GameOptionsSavedAndUnsaved) {
  struct Case {
    const char* steps;
    const char* status;
  };
  const Case cases[] = {
      {"check_capes@", "Unsaved changes"},
      {"check_capes@;check_capes@", ""},
      // Without an engine the options are kept in memory only, and marked saved.
      {"check_capes@;save_options@", "Saved for next launch"},
      {"check_capes@;save_options@;restore_defaults@", "Unsaved changes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Shot shot = screenshot(
        {"app", "--state", "play", "--open", "game-options", "--frames", "60", "--until", "clicked", "--clicks", c.steps});
    EXPECT_EQ(shot.value("text.options_status"), c.status);
    if (*c.status) {
      EXPECT_TRUE(shot.has_color(shot.rect("target.options_status"), *c.status == 'S' ? ONLINE : GOLD, 25));
    } else {
      EXPECT_FALSE(shot.has("target.options_status"));
    }
  }
}

TEST(SettingsScreenshot, OptionRowsWideAndNarrowAndTheOtherLayouts) {
  // Tabs: the rows across the panel, the check box in its 210 × 32 box.
  Shot tabs = screenshot({"app", "--state", "play", "--open", "game-options", "--frames", "16"});
  EXPECT_FLOAT_EQ(tabs.rect("target.option_characters").GetWidth(), SETTINGS_WIDTH);
  EXPECT_FLOAT_EQ(tabs.rect("target.option_characters").GetHeight(), 32);
  EXPECT_FLOAT_EQ(tabs.rect("target.rain").GetWidth(), 180);
  EXPECT_EQ(tabs.value("text.rain"), "Off");
  EXPECT_FALSE(tabs.has("target.install_field"));

  // Cards: two framed columns of equal width, the rows in their narrow form.
  Shot cards = screenshot({"app", "--state", "play", "--open", "game-options", "--layout", "cards", "--frames", "16"});
  const ImRect all = cards.rect("target.option_cards");
  EXPECT_FLOAT_EQ(all.GetWidth(), SETTINGS_WIDTH);
  const ImRect characters = cards.rect("target.option_characters"), capes = cards.rect("target.option_capes");
  EXPECT_LT(characters.GetWidth(), 400);
  EXPECT_GT(characters.GetHeight(), 32);  // the description under the check box
  EXPECT_GT(capes.Min.x, all.GetCenter().x);
  EXPECT_NEAR(characters.Min.y, capes.Min.y, 0.5);
  EXPECT_TRUE(near(cards.pixel(all.Min.x + 4, all.Min.y + 4), INK, 2));
  EXPECT_TRUE(near(cards.pixel(all.Max.x - 4, all.Min.y + 4), INK, 2));
  EXPECT_FALSE(near(cards.pixel(all.GetCenter().x, all.Min.y + 4), INK, 2));  // the gap between the columns

  // One page: no tabs, the game options and then the launcher sections.
  Shot page = screenshot({"app", "--state", "install", "--open", "settings", "--layout", "single-page", "--frames",
                          "16", "--size", "1100x1000"});
  EXPECT_FALSE(page.has("target.tab_launcher"));
  EXPECT_FALSE(page.has("target.tab_game_options"));
  ASSERT_TRUE(page.has("target.extra_arguments"));
  ASSERT_TRUE(page.has("target.install_field"));
  EXPECT_LT(page.rect("target.extra_arguments").Max.y, page.rect("target.install_field").Min.y);
}

TEST(SettingsScreenshot, ThePanelFitsAndScrollsAtEverySize) {
  for (const char* size : {"960x600", "1100x680", "1600x1000"}) {
    SCOPED_TRACE(size);
    const float w = std::stof(size), h = std::stof(std::string(size).substr(std::string(size).find('x') + 1));
    for (const char* tab : {"settings", "game-options"}) {
      Shot shot = screenshot({"app", "--state", "install", "--open", tab, "--frames", "16", "--size", size});
      const ImRect dialog = shot.rect("target.dialog"), scroll = shot.rect("target.settings_scroll");
      EXPECT_GE(dialog.Min.y, 0);
      EXPECT_LE(dialog.Max.y, h);
      EXPECT_NEAR(dialog.GetCenter().x, w / 2, 1);
      EXPECT_LE(scroll.GetHeight(), settings_scroll_height(h));
      // Whatever does not fit is below the scroll area's edge, reached by scrolling.
      const char* last = std::string_view(tab) == "settings" ? "target.font_credit" : "target.save_options";
      const bool scrolls = shot.rect(last).Max.y > scroll.Max.y;
      if (scrolls) {
        EXPECT_FLOAT_EQ(scroll.GetHeight(), settings_scroll_height(h));
      }
      // At the smallest size the launcher sections do not fit: they scroll.
      if (h == 600 && std::string_view(tab) == "settings") {
        EXPECT_TRUE(scrolls);
      }
    }
  }
}

TEST(SettingsScreenshot, SwitchingToAShorterTabKeepsTheTop) {
  Shot shot = screenshot({"app", "--state", "install", "--open", "settings", "--frames", "8", "--size", "1600x1000"},
                         {4});
  Shot switched = screenshot({"app", "--state", "install", "--open", "settings", "--frames", "20", "--size",
                              "1600x1000", "--clicks", "tab_game_options@"});
  EXPECT_EQ(switched.value("text.settings_tab"), "game_options");
  const ImRect before = shot.rect("target.dialog"), after = switched.rect("target.dialog");
  EXPECT_LT(after.GetHeight(), before.GetHeight());
  EXPECT_FLOAT_EQ(after.Min.y, before.Min.y);
}

// The frame of a field: the box of a check box, the whole of a drop-down or text field.
ImRect field_frame(const Shot& shot, const std::string& name) {
  const ImRect r = shot.rect("target." + name);
  if (name.starts_with("check_")) return ImRect(r.Min, r.Min + ImVec2(r.GetHeight(), r.GetHeight()));
  return r;
}

// The outline's colour half-way down the frame's left edge, and the fill's a
// little inside it.
Color outline_of(const Shot& shot, const ImRect& frame) {
  return shot.pixel(std::floor(frame.Min.x) + 0.5f, frame.GetCenter().y);
}
Color fill_of(const Shot& shot, const ImRect& frame) { return shot.pixel(frame.Min.x + 4, frame.GetCenter().y); }

TEST(SettingsScreenshot, FieldsAreFilledAndOutlinedByTheirState) {
  const std::vector<std::string> page = {"app", "--state", "install", "--open", "game-options", "--frames", "20"};
  const Shot rest = screenshot(page);
  struct Case {
    std::string field;
    std::vector<std::string> extra;  // how the state is reached
    Color outline, fill;
  };
  auto hover = [&](const std::string& name) {
    const ImVec2 at = field_frame(rest, name).GetCenter();
    return std::vector<std::string>{"--mouse", fmt::format("{},{}@0", at.x, at.y)};
  };
  const std::vector<Case> cases = {
      // At rest: the resting fill, text fields on the darkest ground.
      {"check_capes", {}, BORDER, RAISED},
      {"rain", {}, BORDER, RAISED},
      {"extra_arguments", {}, BORDER, INK},
      // Hovered: a bronze outline, the hovered fill.
      {"check_capes", hover("check_capes"), BRONZE, RAISED_HOVER},
      {"rain", hover("rain"), BRONZE, RAISED_HOVER},
      {"extra_arguments", hover("extra_arguments"), BRONZE, INK},
      // A field being edited is the active widget: a gold outline.
      {"extra_arguments", {"--clicks", "extra_arguments@"}, GOLD, INK},
      // The drop-down with its list open: bronze on the resting fill.
      {"rain", {"--clicks", "rain@"}, BRONZE, RAISED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + fmt::format("{}", fmt::join(c.extra, " ")));
    std::vector<std::string> args = page;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Shot shot = screenshot(args);
    const ImRect frame = field_frame(shot, c.field);
    EXPECT_NEAR_COLOR(outline_of(shot, frame), c.outline, 8);
    EXPECT_NEAR_COLOR(fill_of(shot, frame), c.fill, 3);
  }
}

TEST(SettingsScreenshot, TheFrameFollowsTheWindowAndStaysWhenALineComes) {
  // Opened in a larger window, then made as small as it goes: the panel is
  // centred in the window it is in, not pinned where the larger one had it.
  for (const char* tab : {"settings", "game-options"}) {
    SCOPED_TRACE(tab);
    const Shot shrunk = screenshot({"app", "--state", "install", "--open", tab, "--frames", "30", "--size",
                                    "1100x680", "--clicks", "!wait@;!wait@;!wait@;!wait@;!wait@;!wait@;!size:960x600@"});
    ASSERT_EQ(shrunk.value("framebuffer"), "960x600");
    const ImRect dialog = shrunk.rect("target.dialog");
    EXPECT_NEAR(dialog.Min.y, 600 - dialog.Max.y, 1) << "above " << dialog.Min.y << ", below " << 600 - dialog.Max.y;
  }

  // A line that comes under the extra arguments leaves the top where it was.
  const std::vector<std::string> page = {"app", "--state", "install", "--open", "game-options", "--frames", "30",
                                         "--size", "1100x680"};
  const Shot before = screenshot(page);
  std::vector<std::string> typed = page;
  typed.insert(typed.end(), {"--clicks", "extra_arguments@;!type:-x \"a@"});
  const Shot after = screenshot(typed);
  ASSERT_TRUE(after.has("text.arguments_error"));
  EXPECT_FLOAT_EQ(after.rect("target.dialog").Min.y, before.rect("target.dialog").Min.y);
  EXPECT_GT(after.rect("target.dialog").Max.y, before.rect("target.dialog").Max.y);
}

TEST(SettingsScreenshot, NoLineIsSlicedAtTheScrollAreasEdge) {
  // The Launcher tab goes on below the scroll area at these sizes: whatever
  // the edge cuts has faded into the panel's fill by the last rows.
  for (const char* size : {"960x600", "1100x680"}) {
    SCOPED_TRACE(size);
    const Shot shot = screenshot({"app", "--state", "install", "--open", "settings", "--frames", "16", "--size", size});
    const ImRect scroll = shot.rect("target.settings_scroll");
    ASSERT_GT(shot.rect("target.font_credit").Max.y, scroll.Max.y) << "the panel does not scroll";
    int sliced = 0;
    for (float y = scroll.Max.y - 3; y < scroll.Max.y; ++y) {
      for (float x = scroll.Min.x; x < scroll.Min.x + SETTINGS_WIDTH; ++x) sliced += near(shot.pixel(x, y), SURFACE, 6) ? 0 : 1;
    }
    EXPECT_EQ(sliced, 0);
  }
}

TEST(SettingsScreenshot, ChoicesAndTheLauncherOffer) {
  // "Keep it open": chosen in memory without an engine.
  Shot keep = settings("install", {"--clicks", "keep_open@"});
  EXPECT_EQ(keep.value("close_on_launch"), "0");
  EXPECT_TRUE(keep.has_color(keep.rect("target.keep_open"), GOLD, 6));
  // "Install launcher and shortcuts" closes the panel and brings the offer back.
  Shot offer = settings("install", {"--size", "1100x1100", "--clicks", "install_launcher@"});
  EXPECT_FALSE(offer.has(fmt::format("settings.{}", std::stoi(offer.value("frames")) - 1))) << "the panel stayed open";
  EXPECT_EQ(offer.value("modal"), "offer");
  // The tabs: a click on "Game options" shows that page.
  EXPECT_EQ(settings("install", {"--clicks", "tab_game_options@"}).value("text.settings_tab"), "game_options");
}

// The download speed row: a choice stores the limit at once (in memory
// without an engine), typing a speed chooses "Limit to", a decimal comma
// counts, letters never reach the field, and a speed out of bounds is named
// under it and stores nothing.
TEST(SettingsScreenshot, DownloadSpeedLimitIsStoredAsChosenOrTyped) {
  struct Case {
    const char* steps;
    const char* stored;  // "none": no limit
    const char* text;    // the field's
    const char* error;   // "": none shown
  };
  const Case cases[] = {
      {"limit_to@", "10", "10", ""},
      {"limit_to@;no_limit@", "none", "10", ""},
      {"limit_field@;!type:2,5@", "2.5", "2,5", ""},
      {"limit_field@;!type:1x5@", "15", "15", ""},
      {"limit_field@;!type:0.05@", "none", "0.05", "0.05 MB/s is below the lowest limit, 0.1 MB/s."},
      {"limit_field@;!type:70000@", "none", "70000", "70000 MB/s is above the highest limit, 10000 MB/s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // Tall enough for the whole Launcher tab without scrolling.
    Shot shot = settings("play", {"--size", "1100x1000", "--clicks", c.steps});
    EXPECT_EQ(shot.value("download_limit"), c.stored);
    EXPECT_EQ(shot.value("text.limit_text"), c.text);
    const bool limited = std::string_view(c.steps) != "limit_to@;no_limit@";
    EXPECT_EQ(shot.has_color(shot.rect("target.limit_to"), GOLD, 6), limited);
    EXPECT_EQ(shot.has_color(shot.rect("target.no_limit"), GOLD, 6), !limited);
    if (*c.error) {
      EXPECT_EQ(shot.value("text.limit_error"), c.error);
      EXPECT_TRUE(shot.has_color(shot.rect("target.limit_error"), DANGER, 20));
    } else {
      EXPECT_FALSE(shot.has("text.limit_error"));
    }
  }
  // The field stands in the middle of the choices' row.
  Shot row = settings("play", {"--size", "1100x1000"});
  EXPECT_NEAR(row.rect("target.limit_field").GetCenter().y, row.rect("target.limit_to").GetCenter().y, 1);
  EXPECT_EQ(row.value("download_limit"), "none");
}

// "Text and interface size" grows the whole window, logical size kept, as
// far as the screen has room for the window at its smallest.
TEST(SettingsScreenshot, TheInterfaceSizeGrowsTheWindowAsFarAsTheScreenAllows) {
  const std::string roomy = "Makes the text, buttons and pictures larger, on top of the scaling your display asks for.";
  // Chosen in the panel (no engine: nothing is written).
  Shot chosen = settings("play", {"--size", "1100x900", "--clicks", "interface_125@"});
  EXPECT_EQ(chosen.value("text.interface_size"), "125");
  EXPECT_EQ(chosen.value("framebuffer"), "1375x1125");
  EXPECT_EQ(chosen.value("text.interface_hint"), roomy);
  // The layout keeps its logical numbers: the dialog is where it was, in
  // logical pixels, and the whole frame grew.
  Shot before = settings("play", {"--size", "1100x900"});
  EXPECT_EQ(chosen.value("target.dialog"), before.value("target.dialog"));

  // Twice the size on the tests' 1920 × 1200 screen: the window at its
  // smallest, 960 × 600, just fits.
  Shot doubled = settings("play", {"--interface-size", "200"});
  EXPECT_EQ(doubled.value("framebuffer"), "1920x1200");
  EXPECT_EQ(doubled.value("text.interface_hint"), roomy);

  // A smaller screen has room for less; the panel says so.
  launcher::test::Xvfb small(1280, 800);
  ASSERT_FALSE(small.display().empty());
  Shot capped = screenshot({"app", "--state", "play", "--open", "settings", "--frames", "16", "--interface-size", "200"},
                           {}, {{"DISPLAY", small.display()}});
  EXPECT_EQ(capped.value("framebuffer"), "1280x800");
  EXPECT_EQ(capped.value("text.interface_size"), "200");
  EXPECT_EQ(capped.value("text.interface_hint"),
            "The window would not fit on this screen at 200 %, so it is shown at 133 %.");
}

// A drive without room: "Change folder" opens the settings where the install
// folder is chosen, on the Launcher tab even when Game options was shown last.
TEST(SettingsScreenshot, ChangeFolderOpensTheInstallLocation) {
  const std::string clicks = "gear@;tab_game_options@;settings_close@;Change folder@";
  Shot shot = screenshot({"app", "--state", "no-room", "--frames", "80", "--clicks", clicks});
  ASSERT_TRUE(shot.clicked_all(clicks)) << shot.err;
  EXPECT_EQ(shot.value("status.actions"), "Change folder|Details|Open log|Try again");
  EXPECT_EQ(shot.value("modal"), "settings");
  EXPECT_EQ(shot.value("text.settings_tab"), "launcher");
  EXPECT_TRUE(shot.has("target.install_field"));
}

TEST(SettingsScreenshot, BrowseRunsTheFolderDialog) {
  launcher::test::TempDir dir;
  struct Case {
    std::string tool;  // a stand-in for it on PATH; empty: no dialog program at all
    std::string printed;
    std::string expected;  // the field afterwards; empty: unchanged
  };
  const Case cases[] = {
      {"zenity", "/srv/My Games", "/srv/My Games"},
      {"kdialog", "/srv/games", "/srv/games"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const fs::path bin = dir / ("bin-" + c.tool);
    fs::create_directories(bin);
    if (!c.tool.empty()) {
      launcher::test::write_file(bin / c.tool, "#!/bin/sh\nprintf '" + c.printed + "\\n'\n");
      fs::permissions(bin / c.tool, fs::perms::owner_all);
    }
    Shot shot = screenshot({"app", "--state", "install", "--open", "settings", "--frames", "2000", "--interval", "5",
                            "--until", "clicked", "--clicks", "browse@;!wait@picker-idle"},
                           {}, {{"PATH", bin.string()}});
    ASSERT_TRUE(shot.clicked_all("browse@;!wait@picker-idle"));
    EXPECT_EQ(shot.value("text.install_text"), c.expected.empty() ? shot.value("install_root") : c.expected);
    EXPECT_EQ(shot.value("text.browse_enabled"), "1");
    EXPECT_EQ(shot.has("target.use_folder"), !c.expected.empty());
  }
}

}  // namespace
}  // namespace launcher::gui
