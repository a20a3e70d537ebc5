// The gamepad in the launcher window, drawn by the real window under Xvfb
// over fixed states, the pad's state fed through the window's own gamepad
// navigation in place of GLFW's poll: the D-pad and the stick step through
// every control of the main screen and of each dialog in reading order, A
// acts on the focused control, B closes a dialog keeping what was typed,
// Start presses the main button, the bumpers switch the settings tabs, a
// text field taken with A asks for Steam's keyboard under Steam, and the
// focus ring shows at the window's smallest and largest sizes.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/navigation_screens.h"
#include "gui/screenshot_support.h"
#include "gui/theme/palette.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

using test::focus_order;
using test::focus_path;
using test::repeated;
using test::Screen;
using test::screens;
using test::screenshot;
using test::Shot;

std::string pad(const std::string& button, int count = 1) { return repeated("!pad:" + button, count); }

Shot run(const std::vector<std::string>& state, const std::string& steps, int frames = 200,
         const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::vector<std::string> args{"app", "--frames", std::to_string(frames), "--until", "clicked", "--clicks", steps};
  args.insert(args.end(), state.begin(), state.end());
  Shot shot = screenshot(args, {}, env);
  EXPECT_TRUE(shot.clicked_all(steps)) << steps << ": " << shot.err;
  return shot;
}

// What the report says last of `key`, as a line of the last frame or of the
// last frame that had it.
std::string last(const Shot& shot, const std::string& key) {
  if (shot.has(key)) return shot.value(key);
  const std::vector<std::string> values = shot.per_frame(key);
  return values.empty() ? "" : values.back();
}

TEST(GamepadScreenshot, TheDpadStepsThroughEveryControlInReadingOrderAndBack) {
  for (const Screen& screen : screens()) {
    SCOPED_TRACE(screen.name);
    const int n = static_cast<int>(screen.order.size());
    std::vector<std::string> forward = screen.order;
    forward.push_back(screen.order.front());
    EXPECT_EQ(focus_path(screen, pad("down", n + 1), 8 * n + 40), forward);
    // From the first control, up wraps to the last and goes back to it.
    std::vector<std::string> back{screen.order.front()};
    back.insert(back.end(), screen.order.rbegin(), screen.order.rend());
    EXPECT_EQ(focus_path(screen, pad("down") + ";" + pad("up", n), 8 * n + 40), back);
  }
}

TEST(GamepadScreenshot, RightAndLeftStepLikeDownAndUp) {
  const Screen& details = screens()[3];
  ASSERT_EQ(details.order.front(), "details_close");
  EXPECT_EQ(focus_path(details, pad("right", 3) + ";" + pad("left"), 80),
            (std::vector<std::string>{"details_close", "details_copy", "details_open_log", "details_copy"}));
}

TEST(GamepadScreenshot, TheStickStepsPastItsDeadZoneAndRepeatsWhileHeld) {
  const std::vector<std::string> main_screen{"--state", "error"};
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> focus;
  };
  const Case cases[] = {
      {"resting in the dead zone", "!stick:0.2,0.4:40@", {}},
      {"pushed down briefly", "!stick:0.1,0.9:10@", {"Website"}},
      {"pushed left briefly, back from nothing to the last", "!stick:-0.8,0.3:10@", {"main"}},
      // Frames of 1/60 s: at once, at 0.4 s and 0.12 s later; the next would be at frame 39.
      {"held down for 36 frames", "!stick:0,0.9:36@", {"Website", "Updates", "Guide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focus_order(run(main_screen, c.steps, 120)), c.focus);
  }
}

TEST(GamepadScreenshot, AActsOnTheFocusedControl) {
  struct Case {
    const char* name;
    std::vector<std::string> state;
    std::string steps;
    const char* key;       // what the report then says
    std::string expected;  // its value
  };
  const Case cases[] = {
      // Back from the first control to the status block's "Details".
      {"a status link", {"--state", "error"}, pad("down") + ";" + pad("up", 4) + ";" + pad("a"), "modal", "details"},
      // After the close button, "Copy details" and "Open log".
      {"a dialog button",
       {"--state", "error", "--open", "details"},
       pad("down", 3) + ";" + pad("a"),
       "opened",
       "/nonexistent/.local/share/dunmarrow/launcher.log"},
      {"the check box of the offer",
       {"--state", "install", "--open", "offer"},
       pad("down") + ";" + pad("a"),
       "offer_desktop",
       "0"},
      {"a choice of the panel",
       {"--state", "play", "--open", "settings"},
       pad("down", 5) + ";" + pad("a"),
       "close_on_launch",
       "0"},
      {"an option's check box",
       {"--state", "play", "--open", "game-options"},
       pad("down", 4) + ";" + pad("a"),
       "text.options_status",
       "Unsaved changes"},
      {"the rain drop-down, its list stepped through with the D-pad",
       {"--state", "play", "--open", "game-options"},
       pad("down", 7) + ";" + pad("a") + ";" + pad("down", 2) + ";" + pad("up") + ";" + pad("a"),
       "text.rain",
       "Changing weather"},
      // The gear, then the panel's close button, which has the focus.
      {"through a dialog and back", {"--state", "play"}, pad("down", 5) + ";" + pad("a") + ";" + pad("a"), "modal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = run(c.state, c.steps);
    EXPECT_EQ(last(shot, c.key), c.expected);
  }
}

TEST(GamepadScreenshot, BClosesADialogOrTheSettingsKeepingWhatWasTyped) {
  struct Case {
    const char* name;
    std::string open;
    std::string steps;
    const char* field;  // the report of the field's text
    const char* typed;
  };
  const Case cases[] = {
      // Stepped onto, the field is edited at once.
      {"the extra arguments", "game-options", pad("down", 8) + ";!type:sun=1.2@;" + pad("b"), "extra_arguments",
       "sun=1.2"},
      // Stepped onto, as tabbed onto, its text is selected, and typing replaces it.
      {"the install folder", "settings", "!install-text:/srv/games@;" + pad("down", 4) + ";!type:/x@;" + pad("b"),
       "install_text", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = run({"--state", "install", "--open", c.open}, c.steps);
    EXPECT_EQ(shot.value("modal"), "") << "one B did not close the panel";
    EXPECT_EQ(shot.value(c.field), c.typed);
  }
  // Opened again, the panel shows the game options as they were left.
  const Shot again = run({"--state", "install", "--open", "game-options"},
                         pad("down", 8) + ";!type:sun=1.2@;" + pad("b") + ";!open:settings@");
  EXPECT_EQ(again.value("modal"), "settings");
  EXPECT_EQ(again.value("text.settings_tab"), "game_options");
  EXPECT_EQ(again.value("extra_arguments"), "sun=1.2");

  // The other dialogs close as "Not now" and the close button do.
  const Shot offer = run({"--state", "install", "--open", "offer"}, pad("b"));
  EXPECT_EQ(offer.value("modal"), "");
  EXPECT_EQ(offer.value("launcher_offer_dismissed"), "1");
  const Shot details = run({"--state", "error", "--open", "details"}, pad("b"));
  EXPECT_EQ(details.value("modal"), "");
  EXPECT_FALSE(details.has("details." + std::to_string(std::stoi(details.value("frames")) - 1)));

  // B in an open drop-down closes its list alone; a second B the panel.
  const std::string list = pad("down", 7) + ";" + pad("a") + ";" + pad("b");
  const Shot one = run({"--state", "play", "--open", "game-options"}, list);
  EXPECT_EQ(one.value("modal"), "settings");
  const Shot two = run({"--state", "play", "--open", "game-options"}, list + ";" + pad("b"));
  EXPECT_EQ(two.value("modal"), "");
}

TEST(GamepadScreenshot, StartPressesTheMainButtonWhenNothingCoversIt) {
  struct Case {
    std::vector<std::string> state;
    bool pressed;
  };
  const Case cases[] = {
      {{"--state", "install"}, true},
      {{"--state", "update"}, true},
      {{"--state", "play"}, true},
      {{"--state", "error"}, true},
      {{"--state", "downloading"}, false},
      {{"--state", "playing"}, false},
      {{"--state", "checking"}, false},
      {{"--state", "play", "--open", "settings"}, false},
      {{"--state", "error", "--open", "details"}, false},
      {{"--state", "install", "--open", "offer"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.state, " ")));
    const Shot shot = run(c.state, pad("start"));
    EXPECT_EQ(!shot.per_frame("main_pressed").empty(), c.pressed);
    if (c.state.size() > 2) {
      EXPECT_NE(shot.value("modal"), "") << "Start closed the dialog";
    }
  }
}

TEST(GamepadScreenshot, TheBumpersSwitchTheSettingsTabsAndFocusTheTab) {
  const Shot tabs = run({"--state", "play", "--open", "settings"}, pad("rb", 2) + ";" + pad("lb", 2));
  EXPECT_EQ(focus_order(tabs), (std::vector<std::string>{"tab_game_options", "tab_launcher"}));
  EXPECT_EQ(tabs.value("text.settings_tab"), "launcher");
  const Shot on = run({"--state", "play", "--open", "settings"}, pad("rb"));
  EXPECT_EQ(on.value("text.settings_tab"), "game_options");
  EXPECT_TRUE(on.has("target.check_characters")) << "the Game options page is drawn";
  // On one page there are no tabs to switch.
  const Shot page = run({"--state", "play", "--open", "settings", "--layout", "single-page"}, pad("rb"));
  EXPECT_TRUE(focus_order(page).empty());
  // Without the settings the bumpers do nothing.
  const Shot main = run({"--state", "play"}, pad("rb"));
  EXPECT_EQ(main.value("modal"), "");
  EXPECT_TRUE(focus_order(main).empty());
}

TEST(GamepadScreenshot, ATextFieldTakenWithAAsksForSteamsKeyboardUnderSteam) {
  const std::map<std::string, std::optional<std::string>> steam_deck{{"SteamDeck", "1"}, {"SteamAppId", std::nullopt}};
  const std::map<std::string, std::optional<std::string>> desktop{{"SteamDeck", std::nullopt},
                                                                  {"SteamAppId", std::nullopt}};
  const std::map<std::string, std::optional<std::string>> steam_game{{"SteamDeck", std::nullopt}, {"SteamAppId", "0"}};
  struct Case {
    const char* name;
    std::string open;
    std::string steps;
    std::map<std::string, std::optional<std::string>> env;
    bool keyboard;
  };
  const std::string install_field = pad("down", 4) + ";" + pad("a");
  const Case cases[] = {
      {"the install folder on the Steam Deck", "settings", install_field, steam_deck, true},
      {"the install folder in a game Steam started", "settings", install_field, steam_game, true},
      {"the install folder on a desktop", "settings", install_field, desktop, false},
      {"the extra arguments on the Steam Deck", "game-options", pad("down", 8) + ";" + pad("a"), steam_deck, true},
      {"a tab button on the Steam Deck", "settings", pad("down", 3) + ";" + pad("a"), steam_deck, false},
      // Stepped onto, the field is edited, but only A asks for the keyboard.
      {"stepped onto without A", "settings", pad("down", 4), steam_deck, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = run({"--state", "install", "--open", c.open}, c.steps, 200, c.env);
    EXPECT_EQ(!shot.per_frame("keyboard").empty(), c.keyboard);
    const std::vector<std::string> opened = shot.per_frame("opened");
    EXPECT_EQ(opened, c.keyboard ? std::vector<std::string>{"steam://open/keyboard"} : std::vector<std::string>{});
    EXPECT_EQ(shot.value("modal"), "settings") << "the field stays open for the text";
  }
  // Typed into afterwards (the keyboard's text arrives as typing), the field has it.
  const Shot typed = run({"--state", "install", "--open", "game-options"},
                         pad("down", 8) + ";" + pad("a") + ";!type:fog=0@", 200, steam_deck);
  EXPECT_EQ(typed.value("extra_arguments"), "fog=0");
}

// Whether some pixel of the band `from`..`to` logical pixels left of `box`,
// across the middle of its height, is within a tolerance of `color`.
bool left_band_has(const Shot& shot, const ImRect& box, float from, float to, Color color) {
  const float y = box.GetCenter().y;
  return shot.has_color(ImRect(box.Min.x - to, y - 2, box.Min.x - from, y + 2), color, 16);
}

TEST(GamepadScreenshot, TheFocusRingIsThickAndGoldAtTheSmallestAndLargestSize) {
  struct Case {
    const char* name;
    std::vector<std::string> state;
    std::string steps;
    const char* target;
    Color ring;
    bool link = false;  // a text link, whose ring goes round a wider box
  };
  const Case cases[] = {
      {"the main button", {"--state", "error"}, pad("up"), "main_button", CREAM},
      {"a status link", {"--state", "error"}, pad("up", 4), "target.Details", GOLD, true},
      {"a dialog's secondary button",
       {"--state", "error", "--open", "details"},
       pad("down", 3),
       "target.details_open_log",
       GOLD},
      {"a dialog's gold button",
       {"--state", "error", "--open", "details"},
       pad("down", 2),
       "target.details_copy",
       CREAM},
      {"a text field", {"--state", "install", "--open", "settings"}, pad("down", 4), "target.install_field", GOLD},
      {"a check box", {"--state", "play", "--open", "game-options"}, pad("down", 4), "target.check_characters", GOLD},
  };
  for (const char* size : {"960x600", "1600x1000"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} at {}", c.name, size));
      std::vector<std::string> state = c.state;
      state.insert(state.end(), {"--size", size});
      const Shot focused = run(state, c.steps);
      const std::string target = c.target;
      const Shot resting = run(state, "!wait@shown=" + (target.starts_with("target.") ? target.substr(7) : "main"));
      ASSERT_EQ(focused.rect(c.target).Min.x, resting.rect(c.target).Min.x);
      const ImRect box = c.link ? text_ring_box(focused.rect(c.target)) : focused.rect(c.target);
      // The ring's colour, FOCUS_RING_WIDTH wide, FOCUS_RING_GAP clear of the
      // control, a dark edge outside it; none of it without the focus.
      const float gap = FOCUS_RING_GAP, ring = FOCUS_RING_GAP + FOCUS_RING_WIDTH;
      EXPECT_TRUE(left_band_has(focused, box, gap + 0.5f, ring - 0.5f, c.ring));
      EXPECT_TRUE(left_band_has(focused, box, ring + 0.5f, FOCUS_RING_REACH - 0.5f, INK));
      EXPECT_FALSE(left_band_has(resting, box, gap + 0.5f, ring - 0.5f, c.ring));
    }
  }
}

// A link inside the patch notes' text is marked and underlined in gold
// (a ring would cover the words beside it); it showed no focus at all before.
TEST(GamepadScreenshot, ALinkInTheNotesIsUnderlinedInGold) {
  const std::string target = "target.https://dunmarrow.example/updates/0-13/";
  const Shot focused = run({"--state", "error"}, pad("down", 6));
  ASSERT_EQ(focused.value("text.focus"), "https://dunmarrow.example/updates/0-13/");
  const ImRect box = focused.rect(target);
  // Under the first letter, on the box's last row, below the text: the underline.
  EXPECT_NEAR_COLOR(focused.pixel(box.Min.x + 2, box.Max.y - 1), GOLD, 12);
  const Shot resting = run({"--state", "error"}, "!wait@shown=footer");
  EXPECT_FALSE(test::near(resting.pixel(box.Min.x + 2, box.Max.y - 1), GOLD, 40));
}

}  // namespace
}  // namespace launcher::gui
