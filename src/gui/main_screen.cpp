// The main screen: the game world behind everything, the brand, and the
// action bar with its main button.
#include "gui/launcher_app.h"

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

// Returns the command of a click on the main button.
std::optional<engine::Command> draw_action_bar(ImDrawList* draw, const Frame& frame) {
  const ScreenLayout& l = frame.layout;
  const ImRect& bar = l.action_bar;
  vertical_gradient(draw, bar, with_alpha(RAISED, 250), with_alpha(SURFACE, 250));
  draw->AddLine({bar.Min.x, bar.Min.y + 0.5f}, {bar.Max.x, bar.Min.y + 0.5f}, BORDER.u32(), 1.0f);
  draw->AddRectFilled({bar.Min.x + SCREEN_MARGIN, bar.Min.y}, {bar.Min.x + 108, bar.Min.y + 2}, BRONZE.u32());

  const engine::PrimaryAction action = engine::primary_action(frame.snapshot);
  const MainButton button = main_button(action);
  if (!action_button(l.main_button, button.caption, button.style)) return std::nullopt;
  return engine::main_button_command(frame.snapshot, action);
}

}  // namespace

MainScreenResult draw_main_screen(const Frame& frame) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  MainScreenResult result;
  draw_backdrop(draw, frame);
  draw_brand(draw, frame);
  result.send = draw_action_bar(draw, frame);
  return result;
}

}  // namespace launcher::gui
