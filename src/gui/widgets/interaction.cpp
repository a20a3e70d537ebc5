#include "gui/widgets/interaction.h"

#include <algorithm>

#include "gui/repaint.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {

float step_hover(float t, bool on, float dt) {
  // A frame after a long sleep moves the fade by one ordinary step.
  const float step = std::clamp(dt, 0.0f, 1.0f / 30.0f) / HOVER_SECONDS;
  return on ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
}

namespace detail {

Interaction interact(const ImRect& box, ImGuiID id, bool enabled) {
  Interaction result;
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  // "Inputable" makes the control a Tab stop; ImGui 1.86 tabs to nothing else.
  // Space and Enter press it through ButtonBehavior (keyboard.cpp).
  result.visible = ImGui::ItemAdd(box, id, nullptr, enabled ? ImGuiItemFlags_Inputable : ImGuiItemFlags_None);
  if (enabled) note_tab_stop(id);
  if (result.visible) {
    if (enabled) {
      result.pressed = ImGui::ButtonBehavior(box, id, &result.hovered, &result.held);
    } else {
      result.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
  }
  if (!enabled) ImGui::PopItemFlag();
  return result;
}

ImGuiID id_of(std::string_view text) {
  return ImGui::GetCurrentWindow()->GetID(text.data(), text.data() + text.size());
}

float hover_value(ImGuiID id, ImGuiID salt, bool on) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float* t = storage->GetFloatRef(ImHashData(&salt, sizeof salt, id), 0.0f);
  float next = step_hover(*t, on, ImGui::GetIO().DeltaTime);
  if (next != (on ? 1.0f : 0.0f)) request_repaint(Repaint::now);
  *t = next;
  return next;
}

void hand_cursor(bool on) {
  if (on) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace detail
}  // namespace launcher::gui
