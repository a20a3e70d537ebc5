// The window's look, installed once before the first frame: fonts, ImGui's
// style mapped onto the palette, and the visuals ImGui has no notion of
// (per-state widget borders, shadows), kept here for the widgets to paint.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "gui/theme/fonts.h"
#include "gui/theme/palette.h"

namespace launcher::gui {

// Spacing of the type scale's layout, in logical pixels.
inline const ImVec2 ITEM_SPACING{8, 8};
inline const ImVec2 BUTTON_PADDING{14, 7};
inline constexpr float INTERACT_MIN_HEIGHT = 32;
inline constexpr float SCROLLBAR_WIDTH = 6;
inline constexpr float WIDGET_ROUNDING = 2;
inline constexpr float WINDOW_ROUNDING = 4;
inline constexpr float MENU_ROUNDING = 2;

// The five states a widget is drawn in.
enum class WidgetState : std::uint8_t { noninteractive, inactive, hovered, active, open };

struct WidgetVisuals {
  float border_width;
  Color border;
  float text_width;  // stroke of icons and marks drawn in the text colour
  Color text;
  Color fill;
};

const WidgetVisuals& widget_visuals(WidgetState state);

// A soft drop shadow: the shape moved by `offset`, grown by `spread` and
// faded out over `blur` pixels.
struct Shadow {
  ImVec2 offset;
  float blur;
  float spread;
  Color color;
};
inline const Shadow WINDOW_SHADOW{{0, 12}, 40, 0, with_alpha(BLACK, 150)};
inline const Shadow MODAL_SHADOW{{0, 16}, 48, 0, with_alpha(BLACK, 170)};

// The colour behind everything drawn.
inline constexpr Color CLEAR_COLOR = INK;
// Text fields sit on the darkest ground in every state.
inline constexpr Color TEXT_FIELD_FILL = INK;
// Text selection and its outline.
inline constexpr Color SELECTION_FILL = with_alpha(BRONZE, 153);
inline constexpr Color SELECTION_STROKE = CREAM;

// Sets up the current ImGui context, created around the baked atlas
// (bake_fonts): its fonts and its style. Always the dark style: the launcher
// has one look whatever the desktop prefers.
void install_theme();

// The style values on their own, for a style that is not the context's.
void apply_style(ImGuiStyle& style);

// Stock ImGui widgets draw their labels in ImGuiCol_Text, which is the
// colour of non-interactive text; this switches it to the interactive text
// colour for as long as it lives.
class InteractiveText {
 public:
  InteractiveText() { ImGui::PushStyleColor(ImGuiCol_Text, widget_visuals(WidgetState::inactive).text.u32()); }
  ~InteractiveText() { ImGui::PopStyleColor(); }
  InteractiveText(const InteractiveText&) = delete;
  InteractiveText& operator=(const InteractiveText&) = delete;
};

}  // namespace launcher::gui
