// The main screen's regions, each drawn by a function that takes the frame
// and returns what the player did there:
//   main_screen.cpp       backdrop, brand, action bar and main button; calls the rest
//   top_bar_and_hero.cpp  the top bar's links and gear, the hero column with the realm pill
//   status_block.cpp      the action bar's status block (what status_view.h says)
//   notice_toast.cpp      the engine's notice above the action bar
//   news_card.cpp         the patch-notes card
// Window thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"
#include "gui/gamepad.h"
#include "gui/images.h"
#include "gui/layout.h"
#include "gui/news_view.h"
#include "gui/status_view.h"
#include "gui/widgets/widgets.h"
#include "manifest/endpoints.h"

namespace launcher::gui {

// A place on the screen this frame, by name: what the player can click
// ("main", "gear", "Cancel", "Discord", a link's target) and a few landmarks
// ("hero_title", "hero_description", "realm_pill"), for the test harness to
// aim at and measure.
struct Target {
  std::string name;
  ImRect rect;
};

// Whether the last item, with exactly `rect`, has the keyboard focus and the
// player sees it (the focus is shown, or the item is a field being edited).
inline bool has_visible_focus(const ImRect& rect) {
  const ImGuiContext& g = *GImGui;
  const ImGuiLastItemData& item = g.LastItemData;
  const bool same = item.Rect.Min.x == rect.Min.x && item.Rect.Min.y == rect.Min.y && item.Rect.Max.x == rect.Max.x &&
                    item.Rect.Max.y == rect.Max.y;
  return g.NavId != 0 && item.ID == g.NavId && same && (!g.NavDisableHighlight || g.ActiveId == g.NavId);
}

// Everything a frame's regions draw from.
struct Frame {
  const engine::EngineState& snapshot;
  const Images& images;
  ScreenLayout layout;
  const manifest::BaseUrl& site;  // the server's base, for links to the web site
  double time = 0;                // seconds, for animations
  std::vector<Target>* targets = nullptr;
  std::map<std::string, std::string>* texts = nullptr;  // what some lines said, by name (dialogs)
  GamepadPresses gamepad;                               // what the gamepad did this frame

  // A target given right after its control also tells whether the player
  // sees the keyboard focus on it: its name is then the text "focus".
  void target(std::string_view name, const ImRect& rect) const {
    if (targets) targets->push_back({std::string(name), rect});
    if (texts && has_visible_focus(rect)) (*texts)["focus"] = std::string(name);
  }
  void text(std::string_view name, std::string_view value) const {
    if (texts) (*texts)[std::string(name)] = std::string(value);
  }
  // The web site's page at `path` ("/guide/").
  std::string site_link(std::string_view path) const { return manifest::site_link(site, path); }
};

// What the player did on the main screen this frame.
struct MainScreenResult {
  std::optional<engine::Command> send;        // the main button
  std::optional<StatusAction> status_action;  // a link of the status block
  std::optional<std::string> open;            // a web page to open
  bool open_settings = false;                 // the gear
  bool dismiss_notice = false;                // the notice's close button
};

MainScreenResult draw_main_screen(const Frame& frame, NotesCache& notes);

// ---- The regions main_screen.cpp puts together ------------------------------

struct TopBarResult {
  bool open_settings = false;
  std::optional<std::string> open;
};
TopBarResult draw_top_bar(const Frame& frame);

// Returns a web page to open ("Download it").
std::optional<std::string> draw_hero(const Frame& frame);

std::optional<StatusAction> draw_status_block(const Frame& frame, const StatusView& view);

// Returns whether the close button was clicked.
bool draw_notice(const Frame& frame, std::string_view text);

// Returns a web page to open (a link in the notes, the footer).
std::optional<std::string> draw_news_card(const Frame& frame, const ImRect& card, NotesCache& notes);

// ---- Pure pieces, for tests -------------------------------------------------

// The realm pill's words, dot colour, and whether its halo pulses.
struct RealmPill {
  std::string text;
  Color dot;
  bool pulsing = false;
};
RealmPill realm_pill(const engine::PlayerCount& players);
// The halo: the dot colour scaled steady, or pulsing with the time in seconds.
Color realm_halo(const RealmPill& pill, double time);

// "Game {} installed  ·  Launcher v{}" or "Game not installed  ·  Launcher v{}".
std::string version_line(const engine::EngineState& state);

// The notice toast's box for a screen, given its text's wrapped height.
ImRect notice_rect(const ScreenLayout& layout, float text_height);
// The width the notice's text wraps to.
float notice_text_width(const ScreenLayout& layout);

}  // namespace launcher::gui
