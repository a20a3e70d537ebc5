// The window's preview states (--ui-preview NAME): a made-up engine state
// for each screen a player can meet, so the window, its dialogs and the
// settings panel can be looked at without a server, an installation or a
// real failure. The state is built once and never changes; no engine runs.
//
// Pure: tests and the gallery build the states without a window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/state.h"
#include "news/news.h"
#include "settings/game_options.h"

namespace launcher::gui {

// Every name with a state of its own; any other name shows the installed,
// up-to-date game.
inline constexpr std::array<std::string_view, 18> PREVIEW_NAMES = {
    "checking", "first-run", "update",     "notice", "downloading", "changes",        "verifying",      "extracting",
    "self-update", "playing", "offline",   "error",  "details",     "fatal",          "settings",
    "settings-game", "settings-cards", "settings-inline"};

// Which settings page a preview opens on.
enum class PreviewPanel : std::uint8_t {
  launcher,      // the "Launcher" tab
  game_options,  // the "Game options" tab
  cards,         // "Game options" with the option rows in two framed columns
  single_page,   // no tabs: the game options, then the launcher sections
};

struct Preview {
  engine::EngineState state;
  // The window's own flags as the preview opens.
  bool force_offer = false;    // the launcher offer, shown until turned down
  bool error_details = false;  // the error-details dialog
  std::optional<PreviewPanel> settings;
  // The settings panel's game options start as sample_game_options() of the loaded ones.
  bool sample_game_options = false;
};

// The preview called `name` (compared exactly, case and all) for a window
// started on `install_root`.
Preview preview_state(std::string_view name, const std::filesystem::path& install_root);

// The patch notes every preview shows: a release of 0.13.0 whose text uses
// every construct the notes may hold, with the community chat and the web
// site's update history as its links.
std::shared_ptr<const news::News> sample_news();
std::string sample_patch_notes();

// The loaded options with the realistic looks on and light rain, for the
// game-options previews; capes and the extra arguments stay as they were.
settings::GameOptions sample_game_options(settings::GameOptions loaded);

}  // namespace launcher::gui
