// The engine's notice ("Download paused…") in a toast above the action bar,
// at the left content edge, with a close button.
#include <algorithm>

#include "gui/regions.h"

namespace launcher::gui {
namespace {

// The text starts 18 from the box's left edge and 11 below its top; the 22 that notice_rect adds
// to the text's height is this top inset twice.
constexpr float kTextLeft = 18;
constexpr float kTextTop = 11;
constexpr float kCloseSide = 28;
constexpr float kCloseCentreFromRight = 22;
constexpr float kStripWidth = 3;
constexpr float kRounding = 3;

FontRef notice_font() { return font(Family::proportional, 15); }

}  // namespace

// The box takes the screen's width less the news card and 136, at most 560; the text gets 70 less.
// In a 560 box the text runs from 18 to 508, and the close button begins at 524.
float notice_text_width(const ScreenLayout& layout) {
  const float width = std::min(layout.screen.GetWidth() - layout.news_card.GetWidth() - 136, 560.0f);
  return width - 70;
}

// The bottom edge stays 22 above the action bar, so longer text grows the box upwards.
ImRect notice_rect(const ScreenLayout& layout, float text_height) {
  const float width = notice_text_width(layout) + 70;
  const float bottom = layout.action_bar.Min.y - 22;
  const float left = layout.screen.Min.x + SCREEN_MARGIN;
  return ImRect({left, bottom - (text_height + 22)}, {left + width, bottom});
}

bool draw_notice(const Frame& frame, std::string_view text) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const FontRef body = notice_font();
  const float wrap = notice_text_width(frame.layout);
  // Measured with the font and wrap width used for painting below; a different value in either
  // place would make the text overrun its box.
  const ImRect box = notice_rect(frame.layout, measure_wrapped_text(body, text, wrap).height);
  draw->AddRectFilled(box.Min, box.Max, with_alpha(SURFACE, 245).u32(), kRounding);
  draw->AddRect(box.Min, box.Max, BORDER.u32(), kRounding, 0, 1.0f);
  draw->AddRectFilled(box.Min, {box.Min.x + kStripWidth, box.Max.y}, GOLD.u32(), kRounding,
                      ImDrawFlags_RoundCornersLeft);
  paint_wrapped_text(draw, body, box.Min + ImVec2(kTextLeft, kTextTop), CREAM, text, wrap);

  const ImVec2 centre(box.Max.x - kCloseCentreFromRight, box.GetCenter().y);
  ImGui::SetCursorScreenPos(centre - ImVec2(kCloseSide, kCloseSide) * 0.5f);
  const bool closed = icon_button("##notice_close", Icon::close, kCloseSide);
  frame.target("notice_close", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  return closed;
}

}  // namespace launcher::gui
