/*
 * Drives the launcher through a scripted run for one entry of a table of screens and reads back
 * which targets took the focus. The table gives the arguments that open a screen, any steps to do
 * first and the controls expected in order. A run joins those steps and the caller's keys into one
 * script, then boils the focus reported per frame down to a list of moves.
 */
#include "gui/navigation_screens.h"

#include <gtest/gtest.h>

namespace launcher::gui::test {

std::string repeated(const std::string& action, int count) {
  std::string steps;
  // The ";" goes before each step but the first, so "!key:tab" twice gives "!key:tab@;!key:tab@";
  // a count of 0 gives an empty string.
  for (int i = 0; i < count; ++i) steps += (steps.empty() ? "" : ";") + (action + "@");
  return steps;
}

std::vector<std::string> focus_order(const Shot& shot) {
  std::vector<std::string> order;
  for (const std::string& name : shot.per_frame("focus")) {
    // Only neighbouring repeats merge: a, a, b, b, a becomes a, b, a, so a return to an earlier
    // target still shows.
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  return order;
}

const std::vector<Screen>& screens() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
       {"settings_close", "tab_launcher", "tab_game_options", "install_field", "browse", "use_folder", "close_launcher",
        "keep_open", "open_game_folder", "open_log", "no_limit", "limit_to", "limit_field", "interface_100", "interface_125", "interface_150",
        "interface_200", "install_launcher"}},
      {"settings, Launcher tab, installed",
       {"--state", "play", "--open", "settings"},
       "",
       {"settings_close", "tab_launcher", "tab_game_options", "close_launcher", "keep_open", "open_game_folder",
        "open_log", "verify", "repair", "uninstall", "no_limit", "limit_to", "limit_field", "interface_100", "interface_125", "interface_150",
        "interface_200", "install_launcher"}},
      {"settings, Game options tab",
       {"--state", "play", "--open", "game-options"},
       "",
       {"settings_close", "tab_launcher", "tab_game_options", "check_characters", "check_creatures", "check_capes",
        "rain", "extra_arguments", "save_options", "restore_defaults"}},
  };
  return all;
}

std::vector<std::string> focus_path(const Screen& screen, const std::string& keys, int frames) {
  // Nothing is put between the two parts, so a setup that isn't empty must end in ";".
  const std::string steps = screen.setup + keys;
  std::vector<std::string> args{"app", "--frames", std::to_string(frames), "--until", "clicked", "--clicks", steps};
  args.insert(args.end(), screen.args.begin(), screen.args.end());
  Shot shot = screenshot(args);
  // A missed step fails the test without stopping it, so callers may still get a shorter order.
  EXPECT_TRUE(shot.clicked_all(steps)) << shot.err;
  return focus_order(shot);
}

}  // namespace launcher::gui::test
