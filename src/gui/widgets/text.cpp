// Text laid out and painted glyph by glyph, which lets captions carry the
// letter spacing ImGui's own text drawing has no notion of.
#include <imgui_internal.h>

#include <vector>

#include "gui/text_flow.h"
#include "gui/theme/code_points.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

// The upper-case partner of one code point, or the code point itself.
unsigned int upper(unsigned int c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  // Latin-1: à..þ except ÷; ÿ has its partner in Latin Extended-A.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;  // micro sign → Greek capital mu
  // Latin Extended-A pairs capital/small, with the runs around Ĺ..ň and Ź..ž
  // paired the other way round; ı is the small dotless i.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if (c == 0x138 || c == 0x149) return c;  // ĸ and ŉ have no single capital
    bool odd_is_small = !((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E));
    if (c == 0x17F) return 'S';
    if (odd_is_small) return (c % 2 == 1) ? c - 1 : c;
    return (c % 2 == 0) ? c - 1 : c;
  }
  // Greek and Cyrillic basic letters.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::vector<FlowPiece> wrap(FontRef font, std::string_view text, float width) {
  const std::string_view spans[] = {text};
  return flow_text(spans, width, [font](std::size_t, std::string_view piece) { return text_size(font, piece).x; });
}

void append_utf8(std::string& out, unsigned int c) {
  char buffer[5];
  out += ImTextCharToUtf8(buffer, c);
}

}  // namespace

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](unsigned int c) {
    // ß has no single capital; upper case spells it out.
    if (c == 0xDF) {
      out += "SS";
      return;
    }
    append_utf8(out, upper(c));
  });
  return out;
}

ImVec2 text_size(FontRef font, std::string_view text, float letter_spacing) {
  const float scale = font.size / font.font->FontSize;
  float width = 0;
  for_each_code_point(text, [&](unsigned int c) {
    width += font.font->GetCharAdvance(static_cast<ImWchar>(c)) * scale + letter_spacing;
  });
  return {width, font.size};
}

void paint_text(ImDrawList* draw, FontRef font, ImVec2 pos, Color color, std::string_view text, float letter_spacing) {
  const float scale = font.size / font.font->FontSize;
  float x = ImFloor(pos.x);
  const float y = ImFloor(pos.y);
  const ImU32 col = color.u32();
  for_each_code_point(text, [&](unsigned int c) {
    const ImFontGlyph* glyph = font.font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph == nullptr) return;
    if (glyph->Visible) {
      draw->PrimReserve(6, 4);
      draw->PrimRectUV({x + glyph->X0 * scale, y + glyph->Y0 * scale}, {x + glyph->X1 * scale, y + glyph->Y1 * scale},
                       {glyph->U0, glyph->V0}, {glyph->U1, glyph->V1}, col);
    }
    x += glyph->AdvanceX * scale + letter_spacing;
  });
}

WrappedSize measure_wrapped_text(FontRef font, std::string_view text, float width, float line_height) {
  if (line_height <= 0) line_height = font.size;
  const std::vector<FlowPiece> pieces = wrap(font, text, width);
  WrappedSize size;
  size.height = static_cast<float>(line_count(pieces)) * line_height;
  if (!pieces.empty()) {
    const FlowPiece& last = pieces.back();
    std::string_view shown = last.text;
    while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
    size.end = {last.x + text_size(font, shown).x, static_cast<float>(last.line) * line_height};
  }
  return size;
}

float paint_wrapped_text(ImDrawList* draw, FontRef font, ImVec2 pos, Color color, std::string_view text, float width,
                         float line_height) {
  if (line_height <= 0) line_height = font.size;
  const std::vector<FlowPiece> pieces = wrap(font, text, width);
  for (const FlowPiece& piece : pieces) {
    paint_text(draw, font, {pos.x + piece.x, pos.y + static_cast<float>(piece.line) * line_height}, color, piece.text);
  }
  return static_cast<float>(line_count(pieces)) * line_height;
}

void tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::PushStyleColor(ImGuiCol_Text, CREAM.vec4());
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndTooltip();
}

FontScope::FontScope(FontRef font) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  previous_scale_ = window->FontWindowScale;
  ImGui::PushFont(font.font);
  // ImGui draws a font at its baked size times the global scale; a size
  // between the baked ones is reached with the window's font scale.
  const float base = font.font->FontSize * ImGui::GetIO().FontGlobalScale;
  ImGui::SetWindowFontScale(base > 0 ? font.size / base : 1.0f);
}

FontScope::~FontScope() {
  ImGui::SetWindowFontScale(previous_scale_);
  ImGui::PopFont();
}

void text_block(FontRef font, Color color, std::string_view text, float wrap_width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float width = wrap_width > 0 ? wrap_width : ImGui::GetContentRegionAvail().x;
  const ImVec2 start = window->DC.CursorPos;
  // Line feeds end lines; each line in between wraps at the width.
  float height = 0;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    const float taken = paint_wrapped_text(window->DrawList, font, {start.x, start.y + height}, color, line, width);
    height += taken > 0 ? taken : font.size;
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  const ImRect box(start, {start.x + width, start.y + height});
  ImGui::ItemSize(box.GetSize());
  ImGui::ItemAdd(box, 0);
}

}  // namespace launcher::gui
