// What the controls share: registering a box with ImGui and asking how the
// pointer and keyboard treat it, and the hover fade kept in state storage.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace launcher::gui::detail {

struct Interaction {
  bool visible = false;  // false: clipped away, nothing to draw
  bool hovered = false;
  bool held = false;
  bool pressed = false;
};

// Registers `box` under `id` (after the caller's ItemSize, if it takes layout
// space). A disabled control only senses hovering: it never takes focus and
// never reports a press.
Interaction interact(const ImRect& box, ImGuiID id, bool enabled);

ImGuiID id_of(std::string_view text);

// Counts `id` among this frame's Tab stops, the items Tab moves on from.
void note_tab_stop(ImGuiID id);

// The control's hover fade, 0 to 1, one step per frame towards `on`; asks for
// the next frame soon while it moves. `salt` keeps kinds of control apart.
float hover_value(ImGuiID id, ImGuiID salt, bool on);

// The pointing hand while `on`.
void hand_cursor(bool on);

}  // namespace launcher::gui::detail
