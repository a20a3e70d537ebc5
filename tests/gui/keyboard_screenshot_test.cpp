// The keyboard in the launcher window, drawn by the real window under Xvfb
// over fixed states: Tab and Shift+Tab through every control of the main
// screen and of each dialog in reading order, Space and Enter acting on the
// focused control, and Escape or a click outside closing a dialog whose field
// is being edited without losing what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/screenshot_support.h"

namespace launcher::gui {
namespace {

using test::screenshot;
using test::Shot;

// `count` presses of `key` as harness steps, each after the one before is
// released.
std::string presses(const std::string& key, int count) {
  std::string steps;
  for (int i = 0; i < count; ++i) steps += (steps.empty() ? "" : ";") + ("!key:" + key + "@");
  return steps;
}

// The targets that had the visible keyboard focus, in the order they got it.
std::vector<std::string> focus_order(const Shot& shot) {
  std::vector<std::string> order;
  for (const std::string& name : shot.per_frame("focus")) {
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  return order;
}

struct Screen {
  const char* name;
  std::vector<std::string> args;   // after "app"
  std::string setup;               // harness steps before the keys
  std::vector<std::string> order;  // every control, in reading order
};

const std::vector<Screen>& screens() {
  static const std::vector<Screen> all = {
      {"main screen with a failure and a notice",
       {"--state", "error", "--notice", "Download paused. Press Install to continue where it stopped."},
       "",
       {"Website", "Updates", "Guide", "Discord", "gear", "https://dunmarrow.example/updates/0-13/",
        "https://forum.dunmarrow.example/bugs", "footer", "notice_close", "Details", "Open log", "Try again", "main"}},
      {"main screen with a newer launcher",
       {"--state", "newer", "--news", "none"},
       "",
       {"Website", "Updates", "Guide", "Discord", "gear", "Download it", "footer", "Check again", "main"}},
      {"launcher offer",
       {"--state", "install", "--open", "offer"},
       "",
       {"offer_desktop", "offer_install", "offer_not_now"}},
      {"error details",
       {"--state", "error", "--open", "details"},
       "",
       {"details_close", "details_copy", "details_open_log", "details_report"}},
      {"settings, Launcher tab, nothing installed",
       {"--state", "install", "--open", "settings"},
       "!install-text:/srv/games@;",
       {"settings_close", "tab_launcher", "tab_game_options", "install_field", "browse", "use_folder",
        "close_launcher", "keep_open", "open_game_folder", "open_log", "interface_100", "interface_125",
        "interface_150", "interface_200", "install_launcher"}},
      {"settings, Launcher tab, installed",
       {"--state", "play", "--open", "settings"},
       "",
       {"settings_close", "tab_launcher", "tab_game_options", "close_launcher", "keep_open", "open_game_folder",
        "open_log", "verify", "repair", "uninstall", "interface_100", "interface_125", "interface_150",
        "interface_200", "install_launcher"}},
      {"settings, Game options tab",
       {"--state", "play", "--open", "game-options"},
       "",
       {"settings_close", "tab_launcher", "tab_game_options", "check_characters", "check_creatures", "check_capes",
        "rain", "extra_arguments", "save_options", "restore_defaults"}},
  };
  return all;
}

std::vector<std::string> run(const Screen& screen, const std::string& keys, int frames) {
  const std::string steps = screen.setup + keys;
  std::vector<std::string> args{"app", "--frames", std::to_string(frames), "--until", "clicked", "--clicks", steps};
  args.insert(args.end(), screen.args.begin(), screen.args.end());
  Shot shot = screenshot(args);
  EXPECT_TRUE(shot.clicked_all(steps)) << shot.err;
  return focus_order(shot);
}

TEST(KeyboardScreenshot, TabVisitsEveryControlInReadingOrderAndShiftTabGoesBack) {
  for (const Screen& screen : screens()) {
    SCOPED_TRACE(screen.name);
    const int n = static_cast<int>(screen.order.size());
    // Once round and on to the first again.
    std::vector<std::string> forward = screen.order;
    forward.push_back(screen.order.front());
    EXPECT_EQ(run(screen, presses("tab", n + 1), 8 * n + 40), forward);
    // From the first control, Shift+Tab wraps to the last and goes back to it.
    std::vector<std::string> back{screen.order.front()};
    back.insert(back.end(), screen.order.rbegin(), screen.order.rend());
    EXPECT_EQ(run(screen, "!key:tab@;" + presses("shift-tab", n), 8 * n + 40), back);
  }
}

TEST(KeyboardScreenshot, SpaceAndEnterActOnTheFocusedControl) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    const char* key;       // what the report then says
    std::string expected;  // its value
  };
  const Case cases[] = {
      // Back from the first control to the status block's "Details".
      {"a status link", {"--state", "error"}, "!key:tab@;" + presses("shift-tab", 4) + ";!key:enter@", "modal",
       "details"},
      // After the close button, "Copy details" and "Open log".
      {"a dialog button", {"--state", "error", "--open", "details"}, presses("tab", 3) + ";!key:space@", "opened",
       "/nonexistent/.local/share/dunmarrow/launcher.log"},
      {"the check box of the offer", {"--state", "install", "--open", "offer"}, "!key:tab@;!key:enter@",
       "offer_desktop", "0"},
      // "Keep it open", after the close button, the tabs and "Close the launcher".
      {"a choice of the panel", {"--state", "play", "--open", "settings"}, presses("tab", 5) + ";!key:space@",
       "close_on_launch", "0"},
      {"the tabs of the panel", {"--state", "play", "--open", "settings"}, presses("tab", 3) + ";!key:enter@",
       "text.settings_tab", "game_options"},
      {"an option's check box", {"--state", "play", "--open", "game-options"}, presses("tab", 4) + ";!key:space@",
       "text.options_status", "Unsaved changes"},
      {"the rain drop-down",
       {"--state", "play", "--open", "game-options"},
       presses("tab", 7) + ";!key:enter@;!key:down@;!key:enter@",
       "text.rain",
       "Changing weather"},
      // The gear, then the panel's close button, which Enter presses.
      {"through a dialog and back", {"--state", "play"}, presses("tab", 5) + ";!key:enter@;!key:enter@", "modal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"app", "--frames", "200", "--until", "clicked", "--clicks", c.keys};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Shot shot = screenshot(args);
    ASSERT_TRUE(shot.clicked_all(c.keys)) << shot.err;
    const std::vector<std::string> values = shot.per_frame(c.key);
    EXPECT_EQ(shot.has(c.key) ? shot.value(c.key) : values.empty() ? "" : values.back(), c.expected);
  }
}

TEST(KeyboardScreenshot, EscapeOrAClickOutsideAFieldClosesTheDialogAndKeepsTheText) {
  struct Case {
    const char* open;
    std::string steps;
    const char* field;  // the report of the field's text
    const char* typed;
  };
  const Case cases[] = {
      {"game-options", "extra_arguments@;!type:sun=1.2@;!key:escape@", "extra_arguments", "sun=1.2"},
      {"game-options", "extra_arguments@;!type:sun=1.2@;!at:60,60@", "extra_arguments", "sun=1.2"},
      // Tabbed into, the field is edited at once.
      {"game-options", presses("tab", 8) + ";!type:sun=1.2@;!key:escape@", "extra_arguments", "sun=1.2"},
      {"settings", "!install-text:/srv/games@;install_field@;!type:/x@;!key:escape@", "install_text",
       "/srv/games/x"},
      {"settings", "!install-text:/srv/games@;install_field@;!type:/x@;!at:60,60@", "install_text", "/srv/games/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Shot shot = screenshot(
        {"app", "--state", "install", "--open", c.open, "--frames", "200", "--until", "clicked", "--clicks", c.steps});
    ASSERT_TRUE(shot.clicked_all(c.steps)) << shot.err;
    EXPECT_EQ(shot.value("modal"), "") << "one Escape or click did not close the panel";
    EXPECT_EQ(shot.value(c.field), c.typed);
  }
  // Opened again, the panel shows the game options as they were left.
  const std::string steps = "extra_arguments@;!type:sun=1.2@;!key:escape@;!open:settings@";
  Shot again = screenshot({"app", "--state", "install", "--open", "game-options", "--frames", "200", "--until",
                           "clicked", "--clicks", steps});
  EXPECT_EQ(again.value("modal"), "settings");
  EXPECT_EQ(again.value("text.settings_tab"), "game_options");
  EXPECT_EQ(again.value("extra_arguments"), "sun=1.2");
}

}  // namespace
}  // namespace launcher::gui
