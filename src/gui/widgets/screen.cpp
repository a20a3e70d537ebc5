#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/repaint.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {

void begin_screen(const char* name, std::optional<Color> fill) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // The layer is the window itself: it never scrolls, even when something
  // drawn on it reaches past an edge; scrolling regions are child windows.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill->u32());
  } else {
    flags |= ImGuiWindowFlags_NoBackground;
  }
  ImGui::Begin(name, nullptr, flags);
  if (fill) ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void end_screen() { ImGui::End(); }

void framed_box(float width, float padding, Color fill, std::optional<Color> outline,
                const std::function<void(float inner_width)>& content) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImDrawList* draw = window->DrawList;
  const ImVec2 start = window->DC.CursorPos;
  // The content first, on the upper channel; the box under it once its height is known.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(start + ImVec2(padding, padding));
  ImGui::BeginGroup();
  content(width - 2 * padding);
  ImGui::EndGroup();
  const ImRect box(start, {start.x + width, ImGui::GetItemRectMax().y + padding});
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(box.Min, box.Max, fill.u32(), WIDGET_ROUNDING);
  if (outline) draw->AddRect(box.Min, box.Max, outline->u32(), WIDGET_ROUNDING, 0, 1.0f);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(box.GetSize());
  ImGui::ItemAdd(box, 0);
}

void space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

}  // namespace launcher::gui

namespace launcher::gui {

namespace {
// The keys, in the parent's state storage, of the fitted scroll areas begun
// and not yet ended (they nest).
struct OpenScroll {
  ImGuiStorage* storage;
  ImGuiID key;
  Color ground;
};
std::vector<OpenScroll>& open_fitted_scrolls() {
  static std::vector<OpenScroll> open;
  return open;
}

// A line cut by a scroll area's edge fades out over this height instead.
constexpr float kEdgeFade = 24;
}  // namespace

void fade_cut_edges(Color ground) {
  const ImGuiWindow* child = ImGui::GetCurrentWindow();
  const ImRect inner = child->InnerRect;
  const float fade = std::min(kEdgeFade, inner.GetHeight() * 0.5f);
  const Color clear = with_alpha(ground, 0);
  if (child->Scroll.y < child->ScrollMax.y) {
    vertical_gradient(child->DrawList, ImRect(inner.Min.x, inner.Max.y - fade, inner.Max.x, inner.Max.y), clear,
                      ground);
  }
  if (child->Scroll.y > 0) {
    vertical_gradient(child->DrawList, ImRect(inner.Min.x, inner.Min.y, inner.Max.x, inner.Min.y + fade), ground,
                      clear);
  }
}

void begin_fitted_scroll(const char* id, float width, float max_height, bool widen_for_scrollbar, Color ground) {
  static constexpr ImGuiID kSalt = 0xA17B0101;
  const ImGuiID child_id = ImGui::GetID(id);
  const ImGuiID key = ImHashData(&kSalt, sizeof kSalt, child_id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float needed = storage->GetFloat(key, -1);
  if (needed < 0) {
    // Not measured yet: laid out at the most this frame, and the window kept
    // hidden one more frame, until its size follows the measured content.
    needed = max_height;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->HiddenFramesCannotSkipItems = std::max<ImS8>(window->HiddenFramesCannotSkipItems, 2);
    request_repaint(Repaint::now);
  }
  if (needed > max_height && widen_for_scrollbar) {
    width += ImGui::GetStyle().ScrollbarSize + ImGui::GetStyle().ItemSpacing.x;
  }
  open_fitted_scrolls().push_back({storage, key, ground});
  // Flattened: Tab goes on from the controls around the area to those in it
  // and back out, scrolling to each.
  ImGui::BeginChild(child_id, {width, std::max(1.0f, std::min(needed, max_height))}, false,
                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NavFlattened);
}

void end_fitted_scroll() {
  ImGuiWindow* child = ImGui::GetCurrentWindow();
  const float needed = child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y;
  auto [storage, key, ground] = open_fitted_scrolls().back();
  fade_cut_edges(ground);
  ImGui::EndChild();
  open_fitted_scrolls().pop_back();
  if (storage->GetFloat(key, -1) != needed) request_repaint(Repaint::now);  // lay out again at the new height
  storage->SetFloat(key, needed);
}

}  // namespace launcher::gui
