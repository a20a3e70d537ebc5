// The action bar's status block: the view's title with the percent on the
// right, then its progress bar or sentence, then one wrapping row with the
// detail and the links.
#include "gui/regions.h"

namespace launcher::gui {
namespace {

constexpr float kTitleRow = 18;
constexpr float kAfterTitle = 9;
constexpr float kBarHeight = 12;
constexpr float kAfterBar = 10;
constexpr float kAfterSentence = 5;
constexpr float kRowGap = 16;    // between the detail and each link
constexpr float kTopMargin = 8;  // the least room kept under the bar's top edge

FontRef sentence_font() { return font(Family::proportional, 18); }
FontRef small_font() { return font(Family::proportional, 14.5f); }

// The last row: the detail, then the links after its last line, flowing onto
// further lines when the row is full. Positions from the row's top-left.
struct DetailRow {
  std::vector<ImVec2> links;
  float height = 0;
};

DetailRow detail_row(const StatusView& view, float width) {
  const FontRef small = small_font();
  DetailRow row;
  float x = 0, y = 0;
  if (view.detail) {
    const WrappedSize detail = measure_wrapped_text(small, *view.detail, width);
    x = detail.end.x + kRowGap;
    y = detail.end.y;
    row.height = detail.height;
  }
  for (const StatusAction& action : view.actions) {
    const float w = text_size(small, action_caption(action)).x;
    if (x > 0 && x + w > width) {
      x = 0;
      y += small.size;
    }
    row.links.push_back({x, y});
    row.height = std::max(row.height, y + small.size);
    x += w + kRowGap;
  }
  return row;
}

}  // namespace

std::optional<StatusAction> draw_status_block(const Frame& frame, const StatusView& view) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect& block = frame.layout.status_block;
  const ImRect& bar = frame.layout.action_bar;
  const float width = block.GetWidth();
  const auto* progress = std::get_if<Progress>(&view.line);
  const auto* sentence = std::get_if<std::string>(&view.line);
  const DetailRow row = detail_row(view, width);

  float line_height = 0;
  if (progress) line_height = kBarHeight + kAfterBar;
  if (sentence) line_height = measure_wrapped_text(sentence_font(), *sentence, width).height + kAfterSentence;
  // A long sentence in a small window lifts the block rather than pushing
  // its links out of the window.
  const float height = kTitleRow + kAfterTitle + line_height + row.height;
  float y = std::max(std::min(block.Min.y, block.Max.y - height), bar.Min.y + kTopMargin);
  draw->PushClipRect({block.Min.x, bar.Min.y}, {block.Max.x, bar.Max.y}, true);

  paint_caption(draw, {block.Min.x, y}, view.title, view.title_color);
  if (view.percent) {
    const FontRef bold = font(Family::bold, 15);
    paint_text(draw, bold, {block.Max.x - text_size(bold, *view.percent).x, y}, CREAM, *view.percent);
  }
  y += kTitleRow + kAfterTitle;
  if (progress) {
    progress_bar(draw, ImRect({block.Min.x, y}, {block.Max.x, y + kBarHeight}), *progress, frame.time);
  } else if (sentence) {
    paint_wrapped_text(draw, sentence_font(), {block.Min.x, y}, CREAM, *sentence, width);
  }
  y += line_height;

  const FontRef small = small_font();
  if (view.detail) paint_wrapped_text(draw, small, {block.Min.x, y}, MUTED, *view.detail, width);
  std::optional<StatusAction> clicked;
  ImGui::PushID("status");
  for (std::size_t i = 0; i < view.actions.size(); ++i) {
    const std::string caption = action_caption(view.actions[i]);
    ImGui::SetCursorScreenPos(ImVec2(block.Min.x, y) + row.links[i]);
    if (text_link(caption, small, GOLD)) clicked = view.actions[i];
    frame.target(caption, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }
  ImGui::PopID();
  draw->PopClipRect();
  return clicked;
}

}  // namespace launcher::gui
