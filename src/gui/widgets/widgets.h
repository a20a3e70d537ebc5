// The launcher's own controls, drawn in its palette and type instead of
// ImGui's stock look. Each is written the way ImGui writes ButtonEx: it takes
// an id from the current ID stack (the caption, or the id given), reserves its
// box with ItemSize, registers it with ItemAdd, asks ButtonBehavior whether it
// is hovered, held or pressed, paints with the window's draw list and returns
// the click. Focus, keyboard activation (Space or Enter on the focused
// control; Tab and the arrows move the focus) and disabled state therefore
// come from ImGui. The only values kept between frames are the hover fades,
// stored in ImGui's state storage under the control's id.
//
// Every function runs on the window thread, inside a frame, in an ImGui
// window. Sizes are logical pixels.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/theme/fonts.h"
#include "gui/theme/palette.h"
#include "gui/theme/theme.h"

namespace launcher::gui {

// ---- The screen ------------------------------------------------------------

// A window covering the whole viewport without decorations, the layer a
// screen's regions draw on: filled with `fill`, or left clear for a backdrop.
void begin_screen(const char* name, std::optional<Color> fill);
void end_screen();

// ---- Controls ------------------------------------------------------------

enum class MainButtonStyle : std::uint8_t { normal, playing, disabled };

// The large button of the action bar, painted into `rect`; only the normal
// style can be clicked.
bool action_button(const ImRect& rect, std::string_view caption, MainButtonStyle style);

// Gold-filled dialog button; the layout's next (text width + 32) × 38.
bool primary_button(std::string_view caption, bool enabled = true);
// Dark outlined dialog button; (text width + 28) × 34.
bool secondary_button(std::string_view caption, bool enabled = true);
// Their sizes, for rows that wrap before a button that would not fit.
ImVec2 primary_button_size(std::string_view caption);
ImVec2 secondary_button_size(std::string_view caption);

enum class Icon : std::uint8_t { gear, close };
// A square button of side `side` with a drawn icon; `id` tells buttons of the
// same icon apart.
bool icon_button(std::string_view id, Icon icon, float side);

// Text that acts as a link: underlined, gold while hovered.
bool text_link(std::string_view text, FontRef font, Color color);

// A radio-style choice: circle and caption in a framed box.
bool choice_button(std::string_view caption, bool selected);

// The install offer's check box; a click anywhere on the row toggles `value`.
// Returns whether it was toggled this frame.
bool offer_checkbox(std::string_view label, bool& value);

// ---- ImGui's own fields ---------------------------------------------------
// The settings panel's check boxes, drop-down and text fields are ImGui's.
// ImGui fills them by state but outlines them in one colour; right after one
// of them, outline_stock_field paints the outline of its state over `frame`
// (the box of a check box; the last item's rectangle when not given):
// hovered, active (pressed, or being edited), open (a drop-down's list
// showing) or at rest.
void outline_stock_field(const ImRect& frame, bool open = false);
void outline_stock_field(bool open = false);
// Whether the list of the drop-down `id` (as given to BeginCombo) is open.
bool stock_popup_open(std::string_view id);

// For as long as it lives, a drop-down is filled as the open state asks
// while `open`.
class DropDownLook {
 public:
  explicit DropDownLook(bool open);
  ~DropDownLook();
  DropDownLook(const DropDownLook&) = delete;
  DropDownLook& operator=(const DropDownLook&) = delete;
};

// For as long as it lives, text fields sit on the text-field ground.
class TextFieldLook {
 public:
  TextFieldLook();
  ~TextFieldLook();
  TextFieldLook(const TextFieldLook&) = delete;
  TextFieldLook& operator=(const TextFieldLook&) = delete;
};

// An upper-case caption placed in the layout as a label.
void caption(std::string_view text, Color color);

// ---- Keyboard ------------------------------------------------------------

// Run by the window's frame around ImGui::NewFrame: prepare_keys before it
// (Enter acts on the focused control like Space), continue_tabbing after it
// (Tab moves on from the focused control to the next, not back to the first).
void prepare_keys();
void continue_tabbing();

// The focus ring around `box` while the control `id` has the focus and the
// player moves it with the keys or a gamepad (a click hides it, as ImGui
// does): gold with a dark edge, thick enough to be seen from a couch, and
// cream around a gold control, where gold would only make it look larger.
// Drawn past the edge of a scroll area, so a control at its edge keeps its
// whole ring. ImGui's own fields get it from outline_stock_field.
void paint_focus_ring(const ImRect& box, ImGuiID id, Color color = GOLD);

// The focus of a link inside running text or of an item in a drop-down's
// list, where a ring would cover the words beside it: the box marked in gold
// and underlined thickly, painted under the text, when paint_focus_ring
// would draw.
void paint_focus_marker(const ImRect& text_box, ImGuiID id);

// The box a text link's ring goes round: its text's, a little wider, so
// the ring does not touch the first and last letters.
ImRect text_ring_box(const ImRect& text_box);

// Gives the last item the focus, shown as when the player moved it there.
void focus_last_item();

// Whether one of ImGui's text fields is being edited.
bool text_field_being_edited();

// Makes ImGui's own widgets drawn while it lives (a check box, a drop-down, a
// text field) Tab stops, which ImGui 1.86 makes of text fields alone.
class TabStop {
 public:
  TabStop();
  ~TabStop();
  TabStop(const TabStop&) = delete;
  TabStop& operator=(const TabStop&) = delete;
};

// ---- Painting ------------------------------------------------------------

// A rectangle whose corners (top-left, top-right, bottom-right, bottom-left)
// take the four colours, interpolated across it. Square corners.
void gradient_rect(ImDrawList* draw, const ImRect& rect, const std::array<Color, 4>& corners);
inline void horizontal_gradient(ImDrawList* draw, const ImRect& rect, Color left, Color right) {
  gradient_rect(draw, rect, {left, right, right, left});
}
inline void vertical_gradient(ImDrawList* draw, const ImRect& rect, Color top, Color bottom) {
  gradient_rect(draw, rect, {top, top, bottom, bottom});
}

// The caption's upper-case text painted with its top-left corner at `pos`,
// taking no layout space.
void paint_caption(ImDrawList* draw, ImVec2 pos, std::string_view text, Color color);

// Determinate with a fraction, or indeterminate (none).
struct Progress {
  std::optional<float> fraction;
};

// Painted into `rect`; `time` (seconds) drives the indeterminate sweep.
void progress_bar(ImDrawList* draw, const ImRect& rect, Progress progress, double time);

// A soft shadow under a rounded rectangle.
void paint_shadow(ImDrawList* draw, const ImRect& rect, float rounding, const Shadow& shadow);

// ---- Text ----------------------------------------------------------------

// Caption style: bold at 12.5 with 1.6 pixels after every character.
inline constexpr float CAPTION_SIZE = 12.5f;
inline constexpr float CAPTION_LETTER_SPACING = 1.6f;

// Upper case of the Latin, Greek and Cyrillic letters the fonts carry.
std::string upper_case(std::string_view text);

// Width and height of one line of `text` with `letter_spacing` after every character.
ImVec2 text_size(FontRef font, std::string_view text, float letter_spacing = 0);
// Paints one line of text with its top-left corner at `pos`.
void paint_text(ImDrawList* draw, FontRef font, ImVec2 pos, Color color, std::string_view text,
                float letter_spacing = 0);

// `text` wrapped word by word to `width`, its lines `line_height` apart (the
// font's line height when 0): the height it takes, and where its last line's
// text ends (from its top-left corner, at the top of that line).
struct WrappedSize {
  float height = 0;
  ImVec2 end;
};
WrappedSize measure_wrapped_text(FontRef font, std::string_view text, float width, float line_height = 0);
// Paints it with its top-left corner at `pos`; returns the height it took.
float paint_wrapped_text(ImDrawList* draw, FontRef font, ImVec2 pos, Color color, std::string_view text, float width,
                         float line_height = 0);

// A small box beside the pointer with `text` in it, for this frame.
void tooltip(std::string_view text);

// A box `width` wide around what `content` lays out (it is given the inner
// width): `padding` on every side, filled, outlined when `outline` is given.
void framed_box(float width, float padding, Color fill, std::optional<Color> outline,
                const std::function<void(float inner_width)>& content);

// Moves the layout cursor down by `height`, on top of the item spacing the
// last item left.
void space(float height);

// Makes `font` the current font of ImGui's own text and stock widgets (text
// fields, check boxes, drop-downs), at its size, for as long as it lives.
class FontScope {
 public:
  explicit FontScope(FontRef font);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  float previous_scale_;
};

// Text placed in the layout, wrapped at `wrap_width` pixels from the cursor,
// or at the window's content edge when `wrap_width` is 0.
void text_block(FontRef font, Color color, std::string_view text, float wrap_width = 0);

// A scroll area `width` wide that is as tall as its content up to
// `max_height` (the height it needed last frame), scrolling beyond that.
// With `widen_for_scrollbar` the scroll bar is put beside the content
// instead of over its right edge. Content that goes on past the top or
// bottom edge fades into `ground`, the colour the area stands on, towards
// that edge. end_fitted_scroll must follow.
void begin_fitted_scroll(const char* id, float width, float max_height, bool widen_for_scrollbar, Color ground);
void end_fitted_scroll();
// Inside a scroll area, before it ends: the content that goes on past its
// top or bottom edge fades into `ground` towards that edge, so no line
// shows sliced through its letters.
void fade_cut_edges(Color ground);

// ---- Pure geometry and colours, for tests ------------------------------

// The hover fade takes this long end to end.
inline constexpr float HOVER_SECONDS = 1.0f / 12.0f;
// One frame of the hover fade: towards 1 while `on`, towards 0 otherwise.
// Long gaps between frames count as one short step, so a fade that starts
// after the window slept is still seen.
float step_hover(float t, bool on, float dt);

struct ActionButtonLook {
  ImRect face;  // inset by 1 while held
  Color fill, outline, text;
  bool glow, bevel;
};
ActionButtonLook action_button_look(const ImRect& rect, MainButtonStyle style, float hover, bool held);
// Glow layer i (1 to 4) of a normal main button: its rectangle, rounding and colour.
struct GlowLayer {
  ImRect rect;
  float rounding;
  Color color;
};
GlowLayer action_button_glow(const ImRect& face, float hover, int layer);

// The filled part of a determinate bar, or the visible sweep segment of an
// indeterminate one, inside `inner`; none when nothing is drawn.
std::optional<ImRect> progress_fill(const ImRect& inner, Progress progress, double time);

// The focus ring's strokes: each a line `width` wide centred on the edge of
// `path`, the coloured one clear of the box by FOCUS_RING_GAP, a dark edge
// round it so it stands out on the bright parts of the backdrop.
inline constexpr float FOCUS_RING_GAP = 3;
inline constexpr float FOCUS_RING_WIDTH = 3;
inline constexpr float FOCUS_RING_EDGE = 2;
inline constexpr float FOCUS_RING_REACH = FOCUS_RING_GAP + FOCUS_RING_WIDTH + FOCUS_RING_EDGE;
struct RingStroke {
  ImRect path;
  float width;
  float rounding;
  Color color;
};
std::array<RingStroke, 2> focus_ring_strokes(const ImRect& box, Color color = GOLD);

// The 32 points of the gear outline around `centre` for a button of side `side`.
std::array<ImVec2, 32> gear_outline(ImVec2 centre, float side);

}  // namespace launcher::gui
