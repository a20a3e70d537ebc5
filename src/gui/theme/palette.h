// The window's colours by name, and the colour arithmetic the widgets use.
// Colours are 8-bit sRGB with a straight (not premultiplied) alpha, the form
// ImGui's draw lists blend; "scaled" below gives the result a premultiplied
// colour multiplied through would give. Pure values: usable without a window.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace launcher::gui {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  constexpr ImU32 u32() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
  bool operator==(const Color&) const = default;
};

inline constexpr Color GOLD{217, 165, 68};
inline constexpr Color BRONZE{184, 134, 44};
inline constexpr Color CREAM{239, 228, 205};
inline constexpr Color PARCHMENT{217, 205, 181};
inline constexpr Color MUTED{178, 164, 142};
inline constexpr Color INK{21, 18, 15};
inline constexpr Color SURFACE{31, 27, 23};
inline constexpr Color RAISED{41, 36, 30};
inline constexpr Color RAISED_HOVER{51, 45, 38};
inline constexpr Color BORDER{59, 52, 44};
inline constexpr Color ONLINE{141, 184, 85};
inline constexpr Color DANGER{180, 67, 47};
inline constexpr Color WARNING{232, 128, 102};
inline constexpr Color PLAYING{93, 111, 49};
// Captions of disabled buttons.
inline constexpr Color DIM_TEXT{133, 121, 103};
inline constexpr Color WHITE{255, 255, 255};
inline constexpr Color BLACK{0, 0, 0};

// The colour with channel values given as real numbers, each rounded and
// clamped to 0..255.
Color rgba(float r, float g, float b, float a);

// The opaque colour part way from `from` to `to`; t is clamped to 0..1.
Color lerp(Color from, Color to, float t);

// The same colour with `alpha` (0..255) as its opacity.
constexpr Color with_alpha(Color c, std::uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }

// The colour's opacity multiplied by `factor` (rounded, clamped): fading a
// colour towards transparent, as multiplying all four premultiplied channels.
Color scaled(Color c, float factor);

}  // namespace launcher::gui
