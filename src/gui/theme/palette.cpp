/*
 * Computes colours in float and passes each computed channel through one helper that rounds, then
 * clamps, so results out of range saturate instead of wrapping.
 */
#include "gui/theme/palette.h"

#include <algorithm>
#include <cmath>

namespace launcher::gui {
namespace {

std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

}  // namespace

Color rgba(float r, float g, float b, float a) { return {channel(r), channel(g), channel(b), channel(a)}; }

Color lerp(Color from, Color to, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // b - a is int arithmetic and may be negative: 200 to 100 at 0.25 gives 175.
  auto mix = [t](std::uint8_t a, std::uint8_t b) { return channel(a + (b - a) * t); };
  return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), 255};
}

Color scaled(Color c, float factor) { return {c.r, c.g, c.b, channel(c.a * factor)}; }

}  // namespace launcher::gui
