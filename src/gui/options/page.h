// The panel's "Game options" page, drawn by the panel (settings_panel.cpp).
#pragma once

#include "gui/options/settings_panel.h"

namespace launcher::gui {

void draw_game_options_page(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state,
                            SettingsPanelResult& result, float width);

}  // namespace launcher::gui
