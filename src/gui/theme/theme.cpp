/*
 * Keeps one constant table of widget visuals, a row for each state, and spreads it over an ImGui
 * style together with the palette and the layout constants. Widgets that paint themselves read a
 * row through widget_visuals, while apply_style copies the same rows into ImGui's colour slots, so
 * both kinds of control agree. install_theme does the whole job for the current context: fonts,
 * then ImGui's dark defaults, then apply_style over them.
 */
#include "gui/theme/theme.h"

#include <array>

namespace launcher::gui {
namespace {

// Rows are found by the numeric value of WidgetState, so their order must follow the enumerators:
// noninteractive is 0, open is 4. A new state needs its row at the same position and a larger
// array size; a row left out at the end would be filled with zeros.
constexpr std::array<WidgetVisuals, 5> kVisuals = {{
    {1.0f, BORDER, 1.5f, PARCHMENT, SURFACE},   // noninteractive
    {1.0f, BORDER, 1.5f, CREAM, RAISED},        // inactive
    {1.0f, BRONZE, 1.5f, CREAM, RAISED_HOVER},  // hovered
    {1.0f, GOLD, 1.5f, CREAM, RAISED_HOVER},    // active
    {1.0f, BRONZE, 1.5f, CREAM, RAISED},        // open
}};

// The index is not range-checked, so `state` must be one of the five enumerators.
const WidgetVisuals& v(WidgetState state) { return kVisuals[static_cast<std::size_t>(state)]; }

}  // namespace

// The reference points into the static table, so callers may hold on to it.
const WidgetVisuals& widget_visuals(WidgetState state) { return v(state); }

// Plain assignments, so applying it twice gives the same style. Fields and slots not named here
// keep what `style` held before.
void apply_style(ImGuiStyle& style) {
  style.ItemSpacing = ITEM_SPACING;
  style.FramePadding = BUTTON_PADDING;
  style.ScrollbarSize = SCROLLBAR_WIDTH;
  style.WindowRounding = WINDOW_ROUNDING;
  style.WindowBorderSize = v(WidgetState::noninteractive).border_width;
  style.ChildRounding = WIDGET_ROUNDING;
  style.PopupRounding = MENU_ROUNDING;
  style.PopupBorderSize = 1;
  style.FrameRounding = WIDGET_ROUNDING;
  // ImGui has a single frame border width for all states, so the resting row stands for them; that
  // fits while the five rows share the width 1.0.
  style.FrameBorderSize = v(WidgetState::inactive).border_width;
  style.GrabRounding = WIDGET_ROUNDING;
  style.ScrollbarRounding = WIDGET_ROUNDING;
  style.TabRounding = WIDGET_ROUNDING;

  ImVec4* c = style.Colors;
  // `c` is a copied pointer into the style, so each call writes straight to its colours.
  auto set = [c](ImGuiCol slot, Color color) { c[slot] = color.vec4(); };
  set(ImGuiCol_Text, v(WidgetState::noninteractive).text);
  set(ImGuiCol_TextDisabled, MUTED);
  set(ImGuiCol_WindowBg, SURFACE);
  set(ImGuiCol_ChildBg, with_alpha(SURFACE, 0));
  set(ImGuiCol_PopupBg, SURFACE);
  set(ImGuiCol_Border, BORDER);
  set(ImGuiCol_BorderShadow, with_alpha(BLACK, 0));
  // Check boxes and drop-downs; text fields replace the resting fill with
  // TEXT_FIELD_FILL.
  set(ImGuiCol_FrameBg, v(WidgetState::inactive).fill);
  set(ImGuiCol_FrameBgHovered, v(WidgetState::hovered).fill);
  set(ImGuiCol_FrameBgActive, v(WidgetState::active).fill);
  set(ImGuiCol_TitleBg, SURFACE);
  set(ImGuiCol_TitleBgActive, SURFACE);
  set(ImGuiCol_TitleBgCollapsed, SURFACE);
  set(ImGuiCol_MenuBarBg, INK);
  set(ImGuiCol_ScrollbarBg, with_alpha(INK, 0));
  set(ImGuiCol_ScrollbarGrab, BORDER);
  set(ImGuiCol_ScrollbarGrabHovered, MUTED);
  set(ImGuiCol_ScrollbarGrabActive, BRONZE);
  set(ImGuiCol_CheckMark, v(WidgetState::inactive).text);
  set(ImGuiCol_SliderGrab, v(WidgetState::inactive).text);
  set(ImGuiCol_SliderGrabActive, GOLD);
  set(ImGuiCol_Button, v(WidgetState::inactive).fill);
  set(ImGuiCol_ButtonHovered, v(WidgetState::hovered).fill);
  set(ImGuiCol_ButtonActive, v(WidgetState::active).fill);
  set(ImGuiCol_Header, v(WidgetState::open).fill);
  set(ImGuiCol_HeaderHovered, v(WidgetState::hovered).fill);
  set(ImGuiCol_HeaderActive, v(WidgetState::active).fill);
  set(ImGuiCol_Separator, BORDER);
  set(ImGuiCol_SeparatorHovered, BRONZE);
  set(ImGuiCol_SeparatorActive, GOLD);
  set(ImGuiCol_ResizeGrip, with_alpha(BORDER, 0));
  set(ImGuiCol_ResizeGripHovered, BRONZE);
  set(ImGuiCol_ResizeGripActive, GOLD);
  set(ImGuiCol_Tab, v(WidgetState::inactive).fill);
  set(ImGuiCol_TabHovered, v(WidgetState::hovered).fill);
  set(ImGuiCol_TabActive, v(WidgetState::active).fill);
  set(ImGuiCol_TabUnfocused, v(WidgetState::inactive).fill);
  set(ImGuiCol_TabUnfocusedActive, v(WidgetState::open).fill);
  set(ImGuiCol_TableHeaderBg, RAISED);
  set(ImGuiCol_TableBorderStrong, BORDER);
  set(ImGuiCol_TableBorderLight, BORDER);
  set(ImGuiCol_TableRowBg, with_alpha(RAISED, 0));
  set(ImGuiCol_TableRowBgAlt, RAISED);  // faint stripes
  set(ImGuiCol_TextSelectedBg, SELECTION_FILL);
  set(ImGuiCol_DragDropTarget, GOLD);
  set(ImGuiCol_NavHighlight, GOLD);  // the keyboard focus, drawn as the active border
  set(ImGuiCol_NavWindowingHighlight, CREAM);
  set(ImGuiCol_NavWindowingDimBg, with_alpha(BLACK, 165));
  set(ImGuiCol_ModalWindowDimBg, with_alpha(BLACK, 165));
}

void install_theme() {
  use_fonts();
  ImGuiStyle& style = ImGui::GetStyle();
  // Fills every colour slot, so it has to run before apply_style, or it would wipe the palette.
  // Slots that apply_style leaves out, such as the plot colours, keep these dark values.
  ImGui::StyleColorsDark(&style);
  apply_style(style);
}

}  // namespace launcher::gui
