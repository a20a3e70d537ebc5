// The main screen: the game world behind everything, the brand, the top bar
// and hero column, the patch-notes card, and the action bar with its status
// block and main button, then the notice above them.
#include "gui/launcher_app.h"
#include "gui/regions.h"

namespace launcher::gui {
namespace {

void draw_backdrop(ImDrawList* draw, const Frame& frame) {
  const ScreenLayout& l = frame.layout;
  const CoverCrop crop = cover_crop(l.screen.GetSize());
  draw->AddImage(frame.images.background.id(), l.screen.Min, l.screen.Max, crop.uv0, crop.uv1, WHITE.u32());
  for (const Band& band : backdrop_bands(l)) gradient_rect(draw, band.rect, band.corners);
}

void draw_brand(ImDrawList* draw, const Frame& frame) {
  const ScreenLayout& l = frame.layout;
  draw->AddImage(frame.images.logo.id(), l.logo.Min, l.logo.Max);
  const FontRef title = font(Family::serif, 27);
  paint_text(draw, title, {l.brand_left, l.brand_centre_y - title.size * 0.5f}, CREAM, "DunMarrow");
}

// The action bar's ground and lines.
void draw_action_bar(ImDrawList* draw, const Frame& frame) {
  const ImRect& bar = frame.layout.action_bar;
  vertical_gradient(draw, bar, with_alpha(RAISED, 250), with_alpha(SURFACE, 250));
  // ImGui strokes through pixel centres: this fills the bar's first pixel row.
  draw->AddLine(bar.Min, {bar.Max.x, bar.Min.y}, BORDER.u32(), 1.0f);
  draw->AddRectFilled({bar.Min.x + SCREEN_MARGIN, bar.Min.y}, {bar.Min.x + 108, bar.Min.y + 2}, BRONZE.u32());
}

// The main button; returns the command of a click on it.
std::optional<engine::Command> draw_main_button(const Frame& frame) {
  const ScreenLayout& l = frame.layout;
  const engine::PrimaryAction action = engine::primary_action(frame.snapshot);
  const MainButton button = main_button(action);
  const bool clicked = action_button(l.main_button, button.caption, button.style);
  if (button.style == MainButtonStyle::normal) frame.target("main", l.main_button);
  if (!clicked) return std::nullopt;
  return main_button_press(frame.snapshot);
}

}  // namespace

MainScreenResult draw_main_screen(const Frame& frame, NotesCache& notes) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  MainScreenResult result;
  draw_backdrop(draw, frame);
  draw_brand(draw, frame);
  const TopBarResult top = draw_top_bar(frame);
  result.open_settings = top.open_settings;
  result.open = top.open;
  if (std::optional<std::string> open = draw_hero(frame)) result.open = std::move(open);
  if (std::optional<std::string> open = draw_news_card(frame, frame.layout.news_card, notes)) {
    result.open = std::move(open);
  }
  // In reading order, which is the order Tab follows: the notice above the
  // bar, then the status block's links on its left and the main button on
  // its right.
  if (frame.snapshot.notice) result.dismiss_notice = draw_notice(frame, *frame.snapshot.notice);
  draw_action_bar(draw, frame);
  result.status_action = draw_status_block(frame, status_view(frame.snapshot));
  result.send = draw_main_button(frame);
  return result;
}

}  // namespace launcher::gui
