// The widgets' pure parts: hover fades, the main button's look, progress
// geometry, the gear, upper-casing, and the repaint intervals.
#include "gui/widgets/widgets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gui/repaint.h"

namespace launcher::gui {

void PrintTo(const Color& c, std::ostream* os);

namespace {

TEST(Widgets, HoverFadeTakesATwelfthOfASecond) {
  // At 60 frames a second the fade needs five frames up and five down.
  float t = 0;
  for (int i = 0; i < 4; ++i) t = step_hover(t, true, 1.0f / 60);
  EXPECT_NEAR(t, 0.8f, 1e-5);
  t = step_hover(t, true, 1.0f / 60);
  EXPECT_FLOAT_EQ(t, 1.0f);
  EXPECT_FLOAT_EQ(step_hover(t, true, 1.0f / 60), 1.0f);
  EXPECT_NEAR(step_hover(1.0f, false, 1.0f / 60), 0.8f, 1e-5);
  EXPECT_FLOAT_EQ(step_hover(0.1f, false, 1.0f / 60), 0.0f);
  // The first frame after the window slept for a second moves one step, not all the way.
  EXPECT_NEAR(step_hover(0, true, 1.0f), 0.4f, 1e-5);
  EXPECT_FLOAT_EQ(step_hover(0.3f, true, -1.0f), 0.3f);
}

TEST(Widgets, MainButtonLookByStyle) {
  const ImRect rect({776, 588}, {1056, 654});
  struct Case {
    MainButtonStyle style;
    float hover;
    bool held;
    Color fill, outline, text;
    bool glow_and_bevel;
  };
  const Case cases[] = {
      {MainButtonStyle::normal, 0, false, GOLD, BRONZE, INK, true},
      {MainButtonStyle::normal, 1, false, CREAM, CREAM, INK, true},
      {MainButtonStyle::normal, 0.5f, true, Color{228, 197, 137}, Color{212, 181, 125}, INK, true},
      {MainButtonStyle::playing, 1, false, PLAYING, PLAYING, CREAM, false},
      {MainButtonStyle::disabled, 1, true, RAISED, BORDER, MUTED, false},
  };
  for (const Case& c : cases) {
    ActionButtonLook look = action_button_look(rect, c.style, c.hover, c.held);
    SCOPED_TRACE(static_cast<int>(c.style));
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.outline, c.outline);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.glow, c.glow_and_bevel);
    EXPECT_EQ(look.bevel, c.glow_and_bevel);
    // Held, the whole face moves one pixel inwards on every side.
    const float inset = c.held ? 1.0f : 0.0f;
    EXPECT_EQ(look.face.Min.x, 776 + inset);
    EXPECT_EQ(look.face.Min.y, 588 + inset);
    EXPECT_EQ(look.face.Max.x, 1056 - inset);
    EXPECT_EQ(look.face.Max.y, 654 - inset);
  }
}

TEST(Widgets, MainButtonGlowLayers) {
  const ImRect face({100, 100}, {380, 166});
  GlowLayer outer = action_button_glow(face, 0, 4);
  EXPECT_EQ(outer.rect.Min.x, 88);
  EXPECT_EQ(outer.rect.Max.y, 178);
  EXPECT_EQ(outer.rounding, 11);
  // GOLD × 0.0125 at rest, doubling when fully hovered.
  EXPECT_EQ(outer.color, scaled(GOLD, 0.0125f));
  EXPECT_EQ(action_button_glow(face, 1, 4).color, scaled(GOLD, 0.025f));
  GlowLayer inner = action_button_glow(face, 0, 1);
  EXPECT_EQ(inner.rect.Min.x, 97);
  EXPECT_EQ(inner.rounding, 5);
  EXPECT_EQ(inner.color, scaled(GOLD, 0.05f));
}

TEST(Widgets, ProgressFill) {
  const ImRect inner({10, 10}, {410, 18});  // 400 wide
  struct Case {
    std::optional<float> fraction;
    double time;
    std::optional<std::pair<float, float>> span;  // left and right edge of what is painted
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {0.0f, 0, std::nullopt},
      {0.001f, 0, std::nullopt},  // 0.4 pixel: nothing drawn
      {0.0015f, 0, std::pair{10.0f, 10.6f}},
      {-0.5f, 0, std::nullopt},
      {nan, 0, std::nullopt},
      {0.5f, 0, std::pair{10.0f, 210.0f}},
      {1.7f, 0, std::pair{10.0f, 410.0f}},
      // Indeterminate: a quarter of the width sweeping left to right in 1/0.6 s,
      // entering at the left edge.
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 0.1, std::pair{10.0f, 10.0f + 500 * 0.06f}},
      {std::nullopt, 1.0, std::pair{10.0f - 100 + 500 * 0.6f, 10.0f + 500 * 0.6f}},
      {std::nullopt, 1.5, std::pair{10.0f - 100 + 500 * 0.9f, 410.0f}},
      {std::nullopt, 1.0 / 0.6 + 1.0, std::pair{10.0f - 100 + 500 * 0.6f, 10.0f + 500 * 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fraction ? std::to_string(*c.fraction) : "sweep") << " at " << c.time);
    std::optional<ImRect> fill = progress_fill(inner, {c.fraction}, c.time);
    ASSERT_EQ(fill.has_value(), c.span.has_value());
    if (!fill) continue;
    EXPECT_NEAR(fill->Min.x, c.span->first, 1e-3);
    EXPECT_NEAR(fill->Max.x, c.span->second, 1e-3);
    EXPECT_EQ(fill->Min.y, 10);
    EXPECT_EQ(fill->Max.y, 18);
  }
}

TEST(Widgets, GearHasEightSquareTeeth) {
  const auto points = gear_outline({50, 50}, 38);
  const float r = 0.27f * 38;
  for (int i = 0; i < 32; ++i) {
    const ImVec2 p = points[static_cast<std::size_t>(i)];
    const float distance = std::hypot(p.x - 50, p.y - 50);
    EXPECT_NEAR(distance, (i % 4 < 2 ? 1.25f : 0.95f) * r, 1e-3) << i;
  }
  // Point 0 on the positive x axis, point 8 straight down (y grows downwards).
  EXPECT_NEAR(points[0].x, 50 + 1.25f * r, 1e-3);
  EXPECT_NEAR(points[8].y, 50 + 1.25f * r, 1e-3);
}

TEST(Widgets, UpperCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Patch notes", "PATCH NOTES"}, {"Play", "PLAY"},
      {"Checking…", "CHECKING…"},     {"zażółć gęślą jaźń", "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"},
      {"straße · ÿ", "STRASSE · Ÿ"},  {"ıñ ß", "IÑ SS"},
      {"жёлтый ω", "ЖЁЛТЫЙ Ω"},       {"v3 · 0.13.0", "V3 · 0.13.0"},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(upper_case(text), upper) << text;
}

TEST(Widgets, RepaintIntervals) {
  EXPECT_EQ(repaint_delay(Repaint::idle), std::chrono::milliseconds(1000));
  EXPECT_EQ(repaint_delay(Repaint::animating), std::chrono::milliseconds(33));
  EXPECT_EQ(repaint_delay(Repaint::now), MIN_FRAME_INTERVAL);
  // Requests within one frame keep the most urgent; reading clears them.
  (void)take_repaint_request();
  request_repaint(Repaint::now);
  request_repaint(Repaint::animating);
  EXPECT_EQ(take_repaint_request(), Repaint::now);
  EXPECT_EQ(take_repaint_request(), Repaint::idle);
}

}  // namespace
}  // namespace launcher::gui
