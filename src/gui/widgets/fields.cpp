// ImGui's own check box, drop-down and text field, given the widget visuals
// of the theme: ImGui fills them by state (the theme's frame colours) but
// outlines every state in the one border colour, so the outline of the
// state is painted over it.
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

WidgetState stock_field_state(bool hovered, bool active, bool open) {
  if (open) return WidgetState::open;
  if (active) return WidgetState::active;
  if (hovered) return WidgetState::hovered;
  return WidgetState::inactive;
}

}  // namespace

void outline_stock_field(const ImRect& frame, bool open) {
  // A field being edited is the active item; so is a box while pressed.
  const WidgetState state = stock_field_state(ImGui::IsItemHovered(), ImGui::IsItemActive(), open);
  const WidgetVisuals& look = widget_visuals(state);
  // Through the style's colour so a disabled field stays faded like its fill.
  ImGui::GetWindowDrawList()->AddRect(frame.Min, frame.Max, ImGui::GetColorU32(look.border.vec4()),
                                      ImGui::GetStyle().FrameRounding, 0, look.border_width);
  // Around the whole item (a check box with its label), over ImGui's own thin ring.
  paint_focus_ring(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
}

void outline_stock_field(bool open) { outline_stock_field(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), open); }

bool stock_popup_open(std::string_view id) {
  const std::string key(id);
  const ImGuiID item = ImGui::GetID(key.c_str());
  // The id BeginCombo gives the list of the drop-down `id`.
  return ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, item), ImGuiPopupFlags_None);
}

DropDownLook::DropDownLook(bool open) {
  // ImGui fills the arrow's half as a hovered button while the list is open;
  // the open state's fill is the resting one.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        widget_visuals(open ? WidgetState::open : WidgetState::hovered).fill.u32());
}

DropDownLook::~DropDownLook() { ImGui::PopStyleColor(); }

TextFieldLook::TextFieldLook() { ImGui::PushStyleColor(ImGuiCol_FrameBg, TEXT_FIELD_FILL.u32()); }

TextFieldLook::~TextFieldLook() { ImGui::PopStyleColor(); }

}  // namespace launcher::gui
