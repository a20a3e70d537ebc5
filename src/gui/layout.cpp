/*
 * Turns a screen rectangle into the regions the main screen draws in, and works out the backdrop's
 * crop and its darkening bands. The functions keep no state, so a resized window just needs new
 * calls. backdrop_bands() reads the screen and action bar from a layout that screen_layout() has
 * filled in, while cover_crop() needs only two sizes.
 */
#include "gui/layout.h"

#include <algorithm>

namespace launcher::gui {

ScreenLayout screen_layout(const ImRect& screen) {
  ScreenLayout l;
  l.screen = screen;
  const float x0 = screen.Min.x, y0 = screen.Min.y, x1 = screen.Max.x, y1 = screen.Max.y;
  const float width = screen.GetWidth();
  const float yb = y1 - ACTION_BAR_HEIGHT;
  l.action_bar = ImRect({x0, yb}, {x1, y1});
  const float button_top = yb + (ACTION_BAR_HEIGHT - MAIN_BUTTON_SIZE.y) * 0.5f;
  l.main_button = ImRect({x1 - SCREEN_MARGIN - MAIN_BUTTON_SIZE.x, button_top},
                         {x1 - SCREEN_MARGIN, button_top + MAIN_BUTTON_SIZE.y});
  // Ends 40 short of the main button, so the button's rectangle has to be set first.
  l.status_block = ImRect({x0 + SCREEN_MARGIN, yb + 22}, {l.main_button.Min.x - 40, y1 - 14});
  l.top_bar = ImRect({x0 + 278, y0 + 16}, {x1 - SCREEN_MARGIN, y0 + 58});
  // 1200 wide gives 480; below 1000 the card stays at 400 and above 1350 at 540.
  const float card_width = std::clamp(0.4f * width, 400.0f, 540.0f);
  l.news_card = ImRect({x1 - SCREEN_MARGIN - card_width, y0 + 94}, {x1 - SCREEN_MARGIN, yb - 26});
  l.hero = ImRect({x0 + SCREEN_MARGIN, y0 + 120}, {x1 - SCREEN_MARGIN - card_width - 48, yb - 70});
  // The fixed insets take 308 off the screen's height, so a screen under 668 tall is compact; 720
  // leaves 412 and is not.
  l.compact = l.hero.GetHeight() < 360;
  l.logo = ImRect({x0 + 44, y0 + 20}, {x0 + 78, y0 + 54});
  l.brand_left = x0 + 89;
  l.brand_centre_y = y0 + 38;
  return l;
}

CoverCrop cover_crop(ImVec2 screen_size, ImVec2 texture_size) {
  // The larger ratio makes both sides reach the screen's edges; the smaller would leave a strip
  // uncovered. 1280 by 720 over 1600 by 800 takes 0.9, so fv is 1 and fu about 0.89.
  const float scale = std::max(screen_size.x / texture_size.x, screen_size.y / texture_size.y);
  const float fu = screen_size.x / (texture_size.x * scale);
  const float fv = screen_size.y / (texture_size.y * scale);
  const ImVec2 uv0((1 - fu) * 0.5f, (1 - fv) * 0.4f);
  return {uv0, {uv0.x + fu, uv0.y + fv}};
}

std::array<Band, 5> backdrop_bands(const ScreenLayout& layout) {
  const ImRect& s = layout.screen;
  const float w = s.GetWidth();
  const float yb = layout.action_bar.Min.y;
  auto horizontal = [](ImRect r, std::uint8_t left, std::uint8_t right) {
    return Band{r, {with_alpha(INK, left), with_alpha(INK, right), with_alpha(INK, right), with_alpha(INK, left)}};
  };
  auto vertical = [](ImRect r, std::uint8_t top, std::uint8_t bottom) {
    return Band{r, {with_alpha(INK, top), with_alpha(INK, top), with_alpha(INK, bottom), with_alpha(INK, bottom)}};
  };
  // Neighbouring horizontal bands meet at the same alpha, 150 and then 40, so no step shows at the
  // seams. Change both sides of a seam together.
  return {
      horizontal(ImRect(s.Min, {s.Min.x + 0.42f * w, s.Max.y}), 225, 150),
      horizontal(ImRect({s.Min.x + 0.42f * w, s.Min.y}, {s.Min.x + 0.78f * w, s.Max.y}), 150, 40),
      horizontal(ImRect({s.Min.x + 0.78f * w, s.Min.y}, s.Max), 40, 70),
      vertical(ImRect(s.Min, {s.Max.x, s.Min.y + 120}), 200, 0),
      vertical(ImRect({s.Min.x, yb - 160}, {s.Max.x, yb}), 0, 200),
  };
}

}  // namespace launcher::gui
