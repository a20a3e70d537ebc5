// Whether Steam started the launcher: on the Steam Deck Steam sets SteamDeck=1,
// and it gives every game it starts (a shortcut to the launcher too) its
// SteamAppId. Only whether they are set counts; their values never reach a
// command, and the link opened is always the same.
#include <cstdlib>
#include <string_view>

#include "system/system.h"

namespace launcher::system {
namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<std::string> on_screen_keyboard_link() {
  if (variable("SteamDeck") == "1" || !variable("SteamAppId").empty()) return std::string(STEAM_KEYBOARD_LINK);
  return std::nullopt;
}

}  // namespace launcher::system
