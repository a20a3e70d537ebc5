// The focus ring, drawn in place of ImGui's two-pixel outline, which is
// hard to make out from across a room on a television.
#include "gui/widgets/widgets.h"

namespace launcher::gui {

std::array<RingStroke, 2> focus_ring_strokes(const ImRect& box, Color color) {
  auto around = [&box](float from, float width, Color color) {
    ImRect path = box;
    path.Expand(from + width * 0.5f);
    return RingStroke{path, width, WIDGET_ROUNDING + from + width * 0.5f, color};
  };
  return {around(FOCUS_RING_GAP + FOCUS_RING_WIDTH, FOCUS_RING_EDGE, with_alpha(INK, 230)),
          around(FOCUS_RING_GAP, FOCUS_RING_WIDTH, color)};
}

ImRect text_ring_box(const ImRect& text_box) {
  ImRect box = text_box;
  box.Expand({3, 0});
  return box;
}

namespace {

// When ImGui would draw its own outline.
bool focus_shown(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  return id != 0 && id == g.NavId && !g.NavDisableHighlight && !g.CurrentWindow->DC.NavHideHighlightOneFrame;
}

}  // namespace

void paint_focus_marker(const ImRect& text_box, ImGuiID id) {
  if (!focus_shown(id)) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImRect mark = text_box;
  mark.Expand({2, 0});
  draw->AddRectFilled(mark.Min, mark.Max, with_alpha(GOLD, 60).u32(), WIDGET_ROUNDING);
  draw->AddRectFilled({mark.Min.x, mark.Max.y - FOCUS_RING_WIDTH}, mark.Max, GOLD.u32());
}

void paint_focus_ring(const ImRect& box, ImGuiID id, Color color) {
  if (!focus_shown(id)) return;
  ImGuiWindow* window = GImGui->CurrentWindow;
  // A scroll area's clip rectangle would cut the ring of a control at its
  // edge; the ring may reach into the window around it.
  ImRect clip = window->ClipRect;
  clip.Expand(FOCUS_RING_REACH);
  if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->ParentWindow != nullptr) {
    clip.ClipWithFull(window->ParentWindow->ClipRect);
  }
  ImDrawList* draw = window->DrawList;
  draw->PushClipRect(clip.Min, clip.Max, false);
  for (const RingStroke& stroke : focus_ring_strokes(box, color)) {
    // AddRect strokes half a pixel inside the corners it is given.
    draw->AddRect(stroke.path.Min - ImVec2(0.5f, 0.5f), stroke.path.Max + ImVec2(0.5f, 0.5f), stroke.color.u32(),
                  stroke.rounding, 0, stroke.width);
  }
  draw->PopClipRect();
}

}  // namespace launcher::gui
