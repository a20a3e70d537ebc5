// Where the main screen's regions sit for a window of a given size, and the
// backdrop's crop and darkening bands. Pure numbers in logical pixels, so
// tests check them without a window.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>

#include "gui/theme/palette.h"

namespace launcher::gui {

inline constexpr float SCREEN_MARGIN = 44;  // left and right content edges
inline constexpr float ACTION_BAR_HEIGHT = 118;
inline const ImVec2 MAIN_BUTTON_SIZE{280, 66};
inline constexpr float BACKDROP_WIDTH = 1600;
inline constexpr float BACKDROP_HEIGHT = 800;

struct ScreenLayout {
  ImRect screen;
  ImRect action_bar;  // the bottom 118 pixels
  ImRect main_button;
  ImRect status_block;
  ImRect top_bar;
  ImRect news_card;
  ImRect hero;
  bool compact = false;  // the hero column is under 360 pixels tall
  ImRect logo;
  float brand_left = 0;      // left edge of the brand title
  float brand_centre_y = 0;  // its vertical centre
};

ScreenLayout screen_layout(const ImRect& screen);

// The part of the backdrop texture shown so that it covers the whole screen:
// centred horizontally, 40 % of the vertical excess kept above.
struct CoverCrop {
  ImVec2 uv0;
  ImVec2 uv1;
};
CoverCrop cover_crop(ImVec2 screen_size, ImVec2 texture_size = {BACKDROP_WIDTH, BACKDROP_HEIGHT});

// A darkening band over the backdrop, corners clockwise from top-left.
struct Band {
  ImRect rect;
  std::array<Color, 4> corners;
};
// The five bands, in drawing order: left, middle, right, top, above the action bar.
std::array<Band, 5> backdrop_bands(const ScreenLayout& layout);

}  // namespace launcher::gui
