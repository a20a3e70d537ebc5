// Shapes painted straight into a draw list: gradients, captions, progress
// bars and shadows. None of them takes layout space or senses the pointer.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gui/widgets/widgets.h"

namespace launcher::gui {

void gradient_rect(ImDrawList* draw, const ImRect& rect, const std::array<Color, 4>& corners) {
  // ImGui's multi-colour rectangle is the four-vertex mesh drawn as the
  // triangles (0, 1, 2) and (0, 2, 3), corners clockwise from top-left.
  draw->AddRectFilledMultiColor(rect.Min, rect.Max, corners[0].u32(), corners[1].u32(), corners[2].u32(),
                                corners[3].u32());
}

void paint_caption(ImDrawList* draw, ImVec2 pos, std::string_view text, Color color) {
  paint_text(draw, font(Family::bold, CAPTION_SIZE), pos, color, upper_case(text), CAPTION_LETTER_SPACING);
}

std::optional<ImRect> progress_fill(const ImRect& inner, Progress progress, double time) {
  const float width = inner.GetWidth();
  if (progress.fraction) {
    float fraction = std::isnan(*progress.fraction) ? 0.0f : std::clamp(*progress.fraction, 0.0f, 1.0f);
    float filled = fraction * width;
    if (filled <= 0.5f) return std::nullopt;
    return ImRect(inner.Min, {inner.Min.x + filled, inner.Max.y});
  }
  const float segment = 0.25f * width;
  const double sweep = time * 0.6;
  const float p = static_cast<float>(sweep - std::floor(sweep));
  const float left = inner.Min.x - segment + (width + segment) * p;
  const float l = std::max(left, inner.Min.x);
  const float r = std::min(left + segment, inner.Max.x);
  if (r - l <= 0) return std::nullopt;
  return ImRect({l, inner.Min.y}, {r, inner.Max.y});
}

void progress_bar(ImDrawList* draw, const ImRect& rect, Progress progress, double time) {
  draw->AddRectFilled(rect.Min, rect.Max, INK.u32(), WIDGET_ROUNDING);
  draw->AddRect(rect.Min, rect.Max, BORDER.u32(), WIDGET_ROUNDING, 0, 1.0f);
  ImRect inner = rect;
  inner.Expand(-2.0f);
  std::optional<ImRect> fill = progress_fill(inner, progress, time);
  if (!fill) return;
  if (progress.fraction) {
    horizontal_gradient(draw, *fill, BRONZE, GOLD);
    draw->AddLine(inner.Min, {fill->Max.x, inner.Min.y}, with_alpha(WHITE, 60).u32(), 1.0f);
  } else {
    horizontal_gradient(draw, *fill, with_alpha(BRONZE, 51), with_alpha(GOLD, 230));
  }
}

namespace {

// The outline of a rounded rectangle, clockwise from the top-left corner's
// start, with the same number of points whatever the radius.
void rounded_outline(std::vector<ImVec2>& out, const ImRect& r, float radius) {
  constexpr int kSteps = 8;
  radius = std::max(0.0f, std::min({radius, r.GetWidth() * 0.5f, r.GetHeight() * 0.5f}));
  const ImVec2 centres[4] = {{r.Min.x + radius, r.Min.y + radius},
                             {r.Max.x - radius, r.Min.y + radius},
                             {r.Max.x - radius, r.Max.y - radius},
                             {r.Min.x + radius, r.Max.y - radius}};
  constexpr float kPi = std::numbers::pi_v<float>;
  for (int corner = 0; corner < 4; ++corner) {
    const float start = kPi + corner * kPi * 0.5f;
    for (int i = 0; i <= kSteps; ++i) {
      const float a = start + (kPi * 0.5f) * i / kSteps;
      out.push_back({centres[corner].x + std::cos(a) * radius, centres[corner].y + std::sin(a) * radius});
    }
  }
}

}  // namespace

void paint_shadow(ImDrawList* draw, const ImRect& rect, float rounding, const Shadow& shadow) {
  // The shape's edge fades from full colour half the blur inside it to
  // nothing half the blur outside it.
  ImRect shape(rect.Min + shadow.offset, rect.Max + shadow.offset);
  shape.Expand(shadow.spread);
  const float half = std::min(shadow.blur * 0.5f, std::min(shape.GetWidth(), shape.GetHeight()) * 0.5f);
  ImRect inner = shape;
  inner.Expand(-half);
  ImRect outer = shape;
  outer.Expand(shadow.blur * 0.5f);
  std::vector<ImVec2> in, out;
  rounded_outline(in, inner, rounding - half);
  rounded_outline(out, outer, rounding + shadow.blur * 0.5f);

  const ImU32 solid = shadow.color.u32();
  const ImU32 clear = with_alpha(shadow.color, 0).u32();
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const int n = static_cast<int>(in.size());
  // Inner fan (n - 2 triangles), then the fading ring (2 n triangles).
  draw->PrimReserve((n - 2) * 3 + n * 6, n * 2);
  const auto base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
  for (int i = 0; i < n; ++i) draw->PrimWriteVtx(in[i], uv, solid);
  for (int i = 0; i < n; ++i) draw->PrimWriteVtx(out[i], uv, clear);
  for (int i = 1; i + 1 < n; ++i) {
    draw->PrimWriteIdx(base);
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const auto a = static_cast<ImDrawIdx>(base + i), b = static_cast<ImDrawIdx>(base + j);
    const auto c = static_cast<ImDrawIdx>(base + n + j), d = static_cast<ImDrawIdx>(base + n + i);
    draw->PrimWriteIdx(a);
    draw->PrimWriteIdx(b);
    draw->PrimWriteIdx(c);
    draw->PrimWriteIdx(a);
    draw->PrimWriteIdx(c);
    draw->PrimWriteIdx(d);
  }
}

}  // namespace launcher::gui
