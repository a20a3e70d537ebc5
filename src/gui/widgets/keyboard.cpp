// The keyboard on top of ImGui 1.86's navigation: Tab and Shift+Tab through
// every control in the order it is drawn, Space or Enter to act on the
// focused one.
//
// ImGui 1.86 moves a Tab on from the focused item only while that item is
// active (a text field being edited); from anything else Tab goes back to the
// first Tab stop, so a row of buttons could never be tabbed through. It also
// keeps the keyboard focus hidden after a Tab onto anything but a text field,
// and Enter acts only on text fields.
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "gui/widgets/interaction.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

// The Tab stops drawn in the frame being built, and in the one before.
struct TabStops {
  std::vector<ImGuiID> drawing, drawn;
};

TabStops& tab_stops() {
  static TabStops stops;
  return stops;
}

bool key_down(ImGuiKey key) {
  const ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index];
}

}  // namespace

void prepare_keys() {
  ImGuiIO& io = ImGui::GetIO();
  if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard)) return;
  // Enter acts like Space: it presses a button, ticks a check box, opens and
  // picks in a drop-down. A text field being edited still takes it to end the
  // editing, as ImGui activates nothing while an item is active.
  if (key_down(ImGuiKey_Enter) || key_down(ImGuiKey_KeyPadEnter)) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

void continue_tabbing() {
  ImGuiContext& g = *GImGui;
  TabStops& stops = tab_stops();
  std::swap(stops.drawn, stops.drawing);
  stops.drawing.clear();

  // ImGui asks to go to the first Tab stop (direction 0) when nothing is
  // active. From a control the player tabbed to or clicked, Tab moves on to
  // the next instead; from a focus only ImGui chose (the first control of a
  // dialog that just opened), it still goes to the first.
  const bool tabbing = (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && g.NavMoveScoringItems;
  const bool from_stop = g.NavId != 0 && std::ranges::find(stops.drawn, g.NavId) != stops.drawn.end();
  const bool player_focus = !g.NavDisableHighlight || g.LastActiveId == g.NavId;
  if (tabbing && g.NavTabbingDir == 0 && from_stop && player_focus) g.NavTabbingDir = +1;
  // A Tab onto a control out of sight scrolls it to the middle of its scroll
  // area, not just inside the edge, where the area fades its content out.
  if (tabbing) {
    g.NavMoveScrollFlags = (g.NavMoveScrollFlags & ~ImGuiScrollFlags_MaskY_) | ImGuiScrollFlags_KeepVisibleCenterY;
  }

  // A Tab just landed on this item: show where the focus is, which Space and
  // Enter need to act on it.
  if (g.NavActivateInputId != 0 && (g.NavActivateFlags & ImGuiActivateFlags_TryToPreserveState)) {
    g.NavDisableHighlight = false;
  }
}

void focus_last_item() {
  ImGuiContext& g = *GImGui;
  const ImGuiID id = g.LastItemData.ID;
  if (id == 0) return;
  ImGui::SetFocusID(id, g.CurrentWindow);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

bool text_field_being_edited() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

namespace detail {

void note_tab_stop(ImGuiID id) { tab_stops().drawing.push_back(id); }

}  // namespace detail

TabStop::TabStop() { ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true); }

TabStop::~TabStop() {
  ImGui::PopItemFlag();
  const ImGuiLastItemData& item = GImGui->LastItemData;
  if (item.ID != 0 && !(item.InFlags & ImGuiItemFlags_Disabled)) detail::note_tab_stop(item.ID);
}

}  // namespace launcher::gui
