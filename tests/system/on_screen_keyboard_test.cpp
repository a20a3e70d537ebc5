// Steam's on-screen keyboard is asked for only where Steam started the
// launcher, and always by the same link, whatever the variables hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "system/system.h"

namespace launcher::system {
namespace {

using test::ScopedEnv;

TEST(OnScreenKeyboard, SteamsKeyboardWhereSteamStartedTheLauncher) {
  struct Case {
    const char* name;
    std::optional<std::string> steam_deck, steam_app_id;
    bool keyboard;
  };
  const Case cases[] = {
      {"outside Steam", std::nullopt, std::nullopt, false},
      {"on the Steam Deck", "1", std::nullopt, true},
      {"SteamDeck set to something else", "0", std::nullopt, false},
      {"a game Steam started", std::nullopt, "2512340", true},
      {"a shortcut Steam started", std::nullopt, "0", true},
      {"an empty SteamAppId", std::nullopt, "", false},
      // Only whether SteamAppId is set counts; what it holds goes nowhere.
      {"values that look like commands", "1; rm -rf ~", "$(reboot)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv deck("SteamDeck", c.steam_deck), app("SteamAppId", c.steam_app_id);
    const std::optional<std::string> link = on_screen_keyboard_link();
    EXPECT_EQ(link.has_value(), c.keyboard);
    if (link) {
      EXPECT_EQ(*link, "steam://open/keyboard");
    }
  }
}

}  // namespace
}  // namespace launcher::system
