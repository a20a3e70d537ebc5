// Sections: the main action button; dialog buttons; icon buttons; text
// links; the choice button; the offer check box; captions.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/widgets/interaction.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {

using detail::hand_cursor;
using detail::hover_value;
using detail::id_of;
using detail::interact;

namespace {

// Salts of the hover fades, one per kind of control.
constexpr ImGuiID kActionSalt = 0xA17B0001;
constexpr ImGuiID kPrimarySalt = 0xA17B0002;
constexpr ImGuiID kSecondarySalt = 0xA17B0003;
constexpr ImGuiID kIconSalt = 0xA17B0004;

// Reserves `size` at the layout cursor, ButtonEx style, with the text
// baseline in the middle so text on the same line lines up with the caption.
// A box placed after a taller one on the same line moves down so that both
// captions share a baseline: buttons of two heights sit centred on a row.
ImRect layout_box(ImVec2 size, float text_height) {
  // Places a box and advances the layout in one step, so it must be called once per widget and
  // before any early return for an invisible one; otherwise the widgets below would jump as it
  // scrolls out of view.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The caption's distance from the top of the box: 11 for an 18-pixel caption in a box 40 high. A
  // caption taller than its box gets 0 rather than a negative offset.
  const float baseline = std::max(0.0f, (size.y - text_height) * 0.5f);
  // Read before `ItemSize`, which moves the cursor on to the next item.
  ImVec2 pos = window->DC.CursorPos;
  // On a fresh line the offset is 0, so only a box after SameLine moves.
  pos.y += std::max(0.0f, window->DC.CurrLineTextBaseOffset - baseline);
  const ImRect box(pos, pos + size);
  // Gets the unshifted size, because ImGui works out the same downward shift from `baseline` when
  // it computes the line's height.
  ImGui::ItemSize(size, baseline);
  return box;
}

// The top left corner that centres `size` in `box`; something larger than the box sticks out
// equally on both sides.
ImVec2 centred(const ImRect& box, ImVec2 size) { return box.Min + (box.GetSize() - size) * 0.5f; }

}  // namespace

// ---- The main action button ---------------------------------------------

ActionButtonLook action_button_look(const ImRect& rect, MainButtonStyle style, float hover, bool held) {
  // Pure: the look follows from the arguments alone, without touching ImGui's state. Hover changes
  // colours in the normal style only.
  ActionButtonLook look;
  look.face = rect;
  // One pixel comes off each side while the button is held. Only the painted face shrinks; the
  // caller keeps using the full rectangle for input and the focus ring.
  if (held) look.face.Expand(-1.0f);
  switch (style) {
    case MainButtonStyle::normal:
      look.fill = lerp(GOLD, CREAM, hover);
      look.outline = lerp(BRONZE, CREAM, hover);
      look.text = INK;
      look.glow = look.bevel = true;
      break;
    case MainButtonStyle::playing:
      look.fill = look.outline = PLAYING;
      look.text = CREAM;
      look.glow = look.bevel = false;
      break;
    case MainButtonStyle::disabled:
      look.fill = RAISED;
      look.outline = BORDER;
      look.text = MUTED;
      look.glow = look.bevel = false;
      break;
  }
  return look;
}

// One of the stacked rectangles that make up the glow. `layer` counts from 1, since the opacity is
// divided by it. At rest layers 1 to 4 reach out 3, 6, 9 and 12 pixels with opacities of 0.05,
// 0.025, 0.017 and 0.0125; a full hover doubles these. They overlap, so the glow is strongest next
// to the face and fades outwards.
GlowLayer action_button_glow(const ImRect& face, float hover, int layer) {
  GlowLayer glow;
  glow.rect = face;
  glow.rect.Expand(3.0f * layer);
  glow.rounding = 2.0f * layer + 3.0f;
  glow.color = scaled(GOLD, (hover + 1.0f) * 0.05f / layer);
  return glow;
}

// The caller supplies the rectangle, so this button takes no space in the layout. The caption may
// come in any case, as it is put in capitals before painting.
bool action_button(const ImRect& rect, std::string_view caption, MainButtonStyle style) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // One main button per screen: a fixed id keeps its focus and fade while
  // the caption changes.
  const ImGuiID id = id_of("##action_button");
  const bool normal = style == MainButtonStyle::normal;
  detail::Interaction in = interact(rect, id, normal);
  if (!in.visible) return false;
  // The fade is driven by hover in the normal style only, so a playing or disabled button gives it
  // no reason to rise.
  const float t = hover_value(id, kActionSalt, in.hovered && normal);
  const ActionButtonLook look = action_button_look(rect, style, t, in.held);

  ImDrawList* draw = window->DrawList;
  // Painted before the face, whose opaque fill then covers the middle and leaves the glow showing
  // around it.
  if (look.glow) {
    for (int i = 1; i <= 4; ++i) {
      GlowLayer glow = action_button_glow(look.face, t, i);
      draw->AddRectFilled(glow.rect.Min, glow.rect.Max, glow.color.u32(), glow.rounding);
    }
  }
  const ImRect& f = look.face;
  draw->AddRectFilled(f.Min, f.Max, look.fill.u32(), WIDGET_ROUNDING);
  draw->AddRect(f.Min, f.Max, look.outline.u32(), WIDGET_ROUNDING, 0, 1.0f);
  if (look.bevel) {
    // ImGui strokes through pixel centres (it adds half a pixel): a line at
    // y fills the pixel row y, here the second from the top and from the bottom.
    draw->AddLine({f.Min.x + 1, f.Min.y + 1}, {f.Max.x - 1, f.Min.y + 1}, with_alpha(WHITE, 70).u32(), 1.0f);
    draw->AddLine({f.Min.x + 1, f.Max.y - 2}, {f.Max.x - 1, f.Max.y - 2}, with_alpha(BLACK, 50).u32(), 1.0f);
  }
  // The ring uses `rect` rather than the face, so it stays put while the button is held. It is
  // cream around the gold button and gold around the other styles, to stand out from the fill.
  paint_focus_ring(rect, id, normal ? CREAM : GOLD);
  const FontRef serif = font(Family::serif, 24);
  // Converted before measuring: capitals have other widths, and both the measuring and the
  // painting need the same string and letter spacing of 2 for the caption to sit in the centre.
  const std::string text = upper_case(caption);
  const ImVec2 size = text_size(serif, text, 2.0f);
  paint_text(draw, serif, centred(f, size) + ImVec2(1.0f, 0.0f), look.text, text, 2.0f);
  hand_cursor(in.hovered && normal);
  return in.pressed;
}

// ---- Dialog buttons -----------------------------------------------------

namespace {

// What sets the two dialog buttons apart.
struct DialogButtonLook {
  // An em size in logical pixels, always used with the bold family.
  float text_size;
  ImVec2 padding;  // added to the caption's width, and the height
  // Differs between the two looks so that each kind of button has hover fades of its own.
  ImGuiID salt;
  // Fill, outline (none) and caption colour for a hover value and enabled state.
  Color (*fill)(float t, bool enabled);
  // An empty result means that no outline is drawn at all.
  std::optional<Color> (*outline)(float t, bool enabled);
  Color (*text)(bool enabled);
  Color ring;  // of the focus
};

// Width grows with the caption while the height is fixed by the look: a caption 60 wide gives 92
// by 38 for a primary button and 88 by 34 for a secondary one.
ImVec2 dialog_button_size(std::string_view caption, const DialogButtonLook& look) {
  return {text_size(font(Family::bold, look.text_size), caption).x + look.padding.x, look.padding.y};
}

// The shared body of both dialog buttons; everything that differs comes from `look`. The id is
// made from the caption, so changing a button's caption makes it a different widget to ImGui, with
// new focus and fade.
bool dialog_button(std::string_view caption, bool enabled, const DialogButtonLook& look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = id_of(caption);
  const FontRef bold = font(Family::bold, look.text_size);
  const ImVec2 label = text_size(bold, caption);
  // Uses the same size function that callers get, so a row laid out from `primary_button_size` or
  // `secondary_button_size` matches what is drawn.
  const ImRect box = layout_box(dialog_button_size(caption, look), label.y);
  detail::Interaction in = interact(box, id, enabled);
  if (!in.visible) return false;
  // A disabled button counts as not hovered, so its fade has nothing to raise it; the looks ignore
  // `t` when disabled anyway.
  const float t = hover_value(id, look.salt, in.hovered && enabled);
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(box.Min, box.Max, look.fill(t, enabled).u32(), WIDGET_ROUNDING);
  if (std::optional<Color> outline = look.outline(t, enabled)) {
    draw->AddRect(box.Min, box.Max, outline->u32(), WIDGET_ROUNDING, 0, 1.0f);
  }
  paint_focus_ring(box, id, look.ring);
  paint_text(draw, bold, centred(box, label), look.text(enabled), caption);
  hand_cursor(in.hovered && enabled);
  return in.pressed;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The lambdas capture nothing, which is what lets them be stored as plain function
// pointers.
const DialogButtonLook& primary_look() {
  static const DialogButtonLook kLook{
      15,
      {32, 38},
      kPrimarySalt,
      [](float t, bool on) { return on ? lerp(GOLD, CREAM, t) : RAISED; },
      [](float, bool) { return std::optional<Color>(); },
      [](bool on) { return on ? INK : DIM_TEXT; },
      CREAM,
  };
  return kLook;
}

// At rest black at alpha 90, fully hovered RAISED_HOVER.
const DialogButtonLook& secondary_look() {
  // The fill blends colour and opacity together: at t = 0.2 it is about (10, 9, 8) at alpha 90 +
  // 33 = 123, so the button turns solid as it lightens. The outline fades over the same `t`.
  static const DialogButtonLook kLook{
      14.5f,
      {28, 34},
      kSecondarySalt,
      [](float t, bool on) { return on ? rgba(51 * t, 45 * t, 38 * t, 90 + 165 * t) : with_alpha(BLACK, 40); },
      [](float t, bool on) { return std::optional<Color>(on ? lerp(BORDER, MUTED, t) : with_alpha(BORDER, 153)); },
      [](bool on) { return on ? CREAM : DIM_TEXT; },
      GOLD,
  };
  return kLook;
}

}  // namespace

bool primary_button(std::string_view caption, bool enabled) { return dialog_button(caption, enabled, primary_look()); }
bool secondary_button(std::string_view caption, bool enabled) {
  return dialog_button(caption, enabled, secondary_look());
}
// Lets a dialog work out the width of a button row before drawing it. The answer depends on the
// baked fonts, so ask again each frame rather than keep it.
ImVec2 primary_button_size(std::string_view caption) { return dialog_button_size(caption, primary_look()); }
ImVec2 secondary_button_size(std::string_view caption) { return dialog_button_size(caption, secondary_look()); }

// ---- Icon buttons --------------------------------------------------------

std::array<ImVec2, 32> gear_outline(ImVec2 centre, float side) {
  // The gear's base radius, 10.26 for a side of 38. Tooth tips lie at 1.25 times that, 12.8, and
  // the gaps between them at 0.95 times, 9.7, so the outline stays inside the button.
  const float r = 0.27f * side;
  std::array<ImVec2, 32> points;
  for (int i = 0; i < 32; ++i) {
    const float angle = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 32.0f;
    // Points come in groups of four, two on a tip and two in a gap, so 32 points make 8 teeth. The
    // first point is not repeated at the end; whoever draws the outline has to close it.
    const float distance = (i % 4 < 2) ? 1.25f * r : 0.95f * r;
    points[static_cast<std::size_t>(i)] = {centre.x + std::cos(angle) * distance,
                                           centre.y + std::sin(angle) * distance};
  }
  return points;
}

// `id_text` only identifies the button and is never painted, so two icon buttons in one window
// need different ones.
bool icon_button(std::string_view id_text, Icon icon, float side) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = id_of(id_text);
  // There is no caption, but passing the current font's height puts the baseline where centred
  // text would have it, so text on the same line sits level with the icon.
  const ImRect box = layout_box({side, side}, ImGui::GetFontSize());
  detail::Interaction in = interact(box, id, true);
  if (!in.visible) return false;
  const float t = hover_value(id, kIconSalt, in.hovered);
  ImDrawList* draw = window->DrawList;
  // Black at alpha 110 at rest, and the solid RAISED_HOVER colour at full hover, where 110 + 145 =
  // 255.
  draw->AddRectFilled(box.Min, box.Max, rgba(51 * t, 45 * t, 38 * t, 110 + 145 * t).u32(), WIDGET_ROUNDING);
  draw->AddRect(box.Min, box.Max, lerp(BORDER, MUTED, t).u32(), WIDGET_ROUNDING, 0, 1.0f);
  paint_focus_ring(box, id);
  // The icon changes colour at once on hover, while the fill and outline around it fade.
  const ImU32 color = (in.hovered ? GOLD : CREAM).u32();
  const ImVec2 c = box.GetCenter();
  if (icon == Icon::close) {
    // Half the width of the cross: 6.84 for a side of 38.
    const float h = 0.18f * side;
    draw->AddLine({c.x - h, c.y - h}, {c.x + h, c.y + h}, color, 1.8f);
    draw->AddLine({c.x - h, c.y + h}, {c.x + h, c.y - h}, color, 1.8f);
  } else {
    // Any icon other than `close` is drawn as the gear, so a new icon needs a branch of its own.
    const std::array<ImVec2, 32> points = gear_outline(c, side);
    draw->AddPolyline(points.data(), static_cast<int>(points.size()), color, ImDrawFlags_Closed, 1.6f);
    // The hub, 0.42 of the gear's base radius: 4.3 for a side of 38. The 0.27 repeats the factor
    // in `gear_outline`, and the two must change together.
    draw->AddCircle(c, 0.42f * 0.27f * side, color, 24, 1.6f);
  }
  hand_cursor(in.hovered);
  return in.pressed;
}

// ---- Text links ----------------------------------------------------------

bool text_link(std::string_view text, FontRef font, Color color) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = id_of(text);
  const ImVec2 size = text_size(font, text);
  // The box is exactly as tall as the text, which makes its baseline 0. After `SameLine` the link
  // therefore drops to the baseline of a taller item before it.
  const ImRect box = layout_box(size, size.y);
  detail::Interaction in = interact(box, id, true);
  if (!in.visible) return false;
  const Color shown = in.hovered ? GOLD : color;
  ImDrawList* draw = window->DrawList;
  paint_text(draw, font, box.Min, shown, text);
  const float y = box.Max.y - 1.0f;  // the box's last pixel row
  // The underline is the text's colour at lower opacity, so it follows any colour passed in: for
  // an opaque colour 0.45 gives alpha 115, and hovering doubles the factor.
  draw->AddLine({box.Min.x, y}, {box.Max.x, y}, scaled(shown, in.hovered ? 0.9f : 0.45f).u32(), 1.0f);
  paint_focus_ring(text_ring_box(box), id);
  hand_cursor(in.hovered);
  return in.pressed;
}

// ---- Choice button --------------------------------------------------------

bool choice_button(std::string_view caption, bool selected) {
  // Only reports the press. The caller owns the choice and passes the new `selected` in a later
  // call, so a group of these excludes one another only if the caller makes it so.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = id_of(caption);
  const FontRef bold = font(Family::bold, 15);
  const ImVec2 label = text_size(bold, caption);
  // The caption starts 36 in, after the dot, and the extra 52 leaves 16 to its right.
  const ImRect box = layout_box({label.x + 52, 40}, label.y);
  detail::Interaction in = interact(box, id, true);
  if (!in.visible) return false;
  ImDrawList* draw = window->DrawList;
  // Selection is tested before hover, here and for the outline, so a selected button looks the
  // same whether or not the mouse is over it.
  const Color fill = selected ? RAISED_HOVER : in.hovered ? RAISED : with_alpha(BLACK, 80);
  const Color outline = selected ? GOLD : in.hovered ? MUTED : BORDER;
  draw->AddRectFilled(box.Min, box.Max, fill.u32(), WIDGET_ROUNDING);
  draw->AddRect(box.Min, box.Max, outline.u32(), WIDGET_ROUNDING, 0, 1.0f);
  // The ring of radius 7 covers 13 to 27 from the left edge, leaving 9 pixels before the caption.
  const ImVec2 dot(box.Min.x + 20, box.GetCenter().y);
  draw->AddCircle(dot, 7, (selected ? GOLD : MUTED).u32(), 24, 1.5f);
  if (selected) draw->AddCircleFilled(dot, 3.5f, GOLD.u32(), 16);
  paint_focus_ring(box, id);
  paint_text(draw, bold, {box.Min.x + 36, box.GetCenter().y - label.y * 0.5f}, CREAM, caption);
  hand_cursor(in.hovered);
  return in.pressed;
}

// ---- Offer check box -------------------------------------------------------

bool offer_checkbox(std::string_view label, bool& value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = id_of(label);
  const FontRef body = font(Family::proportional, 16);
  const ImVec2 text = text_size(body, label);
  // The box takes 18 pixels and the label starts at 30, so 32 leaves 2 after the text. The whole
  // row is the widget: pressing the label toggles it too.
  const ImRect row = layout_box({text.x + 32, 24}, text.y);
  detail::Interaction in = interact(row, id, true);
  if (!in.visible) return false;
  // Flipped before painting, so the box shows its new state in the same frame. The return value
  // says that it changed, and `value` says to what.
  if (in.pressed) value = !value;
  ImDrawList* draw = window->DrawList;
  const float l = row.Min.x;
  const float cy = row.GetCenter().y;
  // A square of 18 centred in the row of 24, leaving 3 pixels above and below.
  draw->AddRectFilled({l, cy - 9}, {l + 18, cy + 9}, (value ? GOLD : INK).u32(), WIDGET_ROUNDING);
  draw->AddRect({l, cy - 9}, {l + 18, cy + 9}, (in.hovered ? GOLD : MUTED).u32(), WIDGET_ROUNDING, 0, 1.0f);
  if (value) {
    // The tick's three corners, relative to the box's left edge and middle: it spans 4 to 14.5
    // across and 4.5 either way, so the stroke of 2.2 stays inside the box.
    const ImVec2 mark[] = {{l + 4, cy + 0.5f}, {l + 7.5f, cy + 4.5f}, {l + 14.5f, cy - 4.5f}};
    draw->AddPolyline(mark, 3, INK.u32(), ImDrawFlags_None, 2.2f);
  }
  paint_focus_ring(row, id);
  paint_text(draw, body, {l + 30, cy - text.y * 0.5f}, CREAM, label);
  return in.pressed;
}

// ---- Captions ---------------------------------------------------------------

void caption(std::string_view text, Color color) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // Put in capitals first, because the size reserved must be that of the text painted, letter
  // spacing included.
  const std::string upper = upper_case(text);
  const ImVec2 size = text_size(font(Family::bold, CAPTION_SIZE), upper, CAPTION_LETTER_SPACING);
  const ImRect box = layout_box(size, size.y);
  // Id 0 marks an item that takes no input. `ItemAdd` returns false when the box is clipped; its
  // space is already reserved by then, so skipping the painting does not move what follows.
  if (!ImGui::ItemAdd(box, 0)) return;
  paint_text(window->DrawList, font(Family::bold, CAPTION_SIZE), box.Min, color, upper, CAPTION_LETTER_SPACING);
}

}  // namespace launcher::gui
