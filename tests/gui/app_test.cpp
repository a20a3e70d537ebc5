// The main screen's pure parts: layout by window size, the backdrop's crop and
// bands, the repaint rule and the main button's caption and style.
#include <gtest/gtest.h>

#include "gui/launcher_app.h"

namespace launcher::gui {

// GoogleTest finds PrintTo by argument-dependent lookup, so a failed EXPECT_EQ on two colours can
// print them readably. It is declared before the anonymous namespace opens; inside, it would name
// a separate function with internal linkage.
void PrintTo(const Color& c, std::ostream* os);

namespace {

namespace e = launcher::engine;

// Takes the edges in the order left, top, right, bottom, not a width and height. The checks are
// non-fatal, so one wrong rectangle reports each edge that is off.
void expect_rect(const ImRect& r, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(r.Min.x, x0);
  EXPECT_FLOAT_EQ(r.Min.y, y0);
  EXPECT_FLOAT_EQ(r.Max.x, x1);
  EXPECT_FLOAT_EQ(r.Max.y, y1);
}

// The numbers hang together: the bar is 118 high (680 - 562), the button and the card both end 44
// short of the right edge (1056), and the hero stops 48 before the card (616 - 48 = 568). Changing
// one margin therefore moves several expectations.
TEST(App, LayoutAtTheOpeningSize) {
  ScreenLayout l = screen_layout(ImRect({0, 0}, {1100, 680}));
  expect_rect(l.action_bar, 0, 562, 1100, 680);
  expect_rect(l.main_button, 776, 588, 1056, 654);  // 280 × 66, centred in the bar
  expect_rect(l.status_block, 44, 584, 736, 666);
  expect_rect(l.news_card, 616, 94, 1056, 536);  // 0.4 × 1100 = 440 wide
  expect_rect(l.hero, 44, 120, 568, 492);
  EXPECT_FALSE(l.compact);
  expect_rect(l.logo, 44, 20, 78, 54);
  EXPECT_FLOAT_EQ(l.brand_left, 89);
  EXPECT_FLOAT_EQ(l.brand_centre_y, 38);
}

TEST(App, LayoutAtTheSizeLimits) {
  // The smallest window is compact and clamps the card to 400.
  ScreenLayout small = screen_layout(ImRect({0, 0}, {960, 600}));
  // The width rule alone would give 0.4 × 960 = 384, so the lower clamp is what makes the card
  // 400.
  EXPECT_TRUE(small.compact);
  EXPECT_FLOAT_EQ(small.news_card.GetWidth(), 400);
  // The largest clamps it to 540.
  ScreenLayout large = screen_layout(ImRect({0, 0}, {1600, 1000}));
  EXPECT_FALSE(large.compact);
  // Here 0.4 × 1600 = 640 exceeds the upper clamp.
  EXPECT_FLOAT_EQ(large.news_card.GetWidth(), 540);
  // The button keeps its 280 × 66 size and follows the bottom right corner: 1600 - 44 = 1556, and
  // the bar from 882 to 1000 has its centre at 941, halfway between 908 and 974.
  expect_rect(large.main_button, 1276, 908, 1556, 974);
  // The hero column's height decides: 360 is not compact, 359 is.
  EXPECT_FALSE(screen_layout(ImRect({0, 0}, {1100, 668})).compact);
  // At 680 high the hero spans 120 to 492, which is 372; twelve pixels less window gives 360, and
  // one more crosses the limit.
  EXPECT_TRUE(screen_layout(ImRect({0, 0}, {1100, 667})).compact);
}

TEST(App, BackdropCoversTheScreen) {
  struct Case {
    ImVec2 screen;
    ImVec2 uv0, uv1;
  };
  // For 960 × 600 the scale is 600 / 800 = 0.75, the picture becomes 1200 wide and 0.8 of it
  // shows, leaving 0.1 on either side. In the wide case 0.2 of the height is cut: 0.08 above and
  // 0.12 below.
  const Case cases[] = {
      // Relatively taller than 2:1: full height, centred horizontally
      // (1100 × 680: scale 0.85, 1100 / 1360 of the width shown).
      {{1100, 680}, {(1 - 1100.0f / 1360) * 0.5f, 0}, {(1 + 1100.0f / 1360) * 0.5f, 1}},
      {{960, 600}, {0.1f, 0}, {0.9f, 1}},
      // Exactly 2:1: the whole picture.
      {{1600, 800}, {0, 0}, {1, 1}},
      // Wider: full width, 40 % of the vertical excess kept above (scale 1.25, 0.8 of the height shown).
      {{2000, 800}, {0, 0.08f}, {1, 0.88f}},
  };
  for (const Case& c : cases) {
    CoverCrop k = cover_crop(c.screen);
    SCOPED_TRACE(testing::Message() << c.screen.x << "x" << c.screen.y);
    EXPECT_NEAR(k.uv0.x, c.uv0.x, 1e-5);
    EXPECT_NEAR(k.uv0.y, c.uv0.y, 1e-5);
    EXPECT_NEAR(k.uv1.x, c.uv1.x, 1e-5);
    EXPECT_NEAR(k.uv1.y, c.uv1.y, 1e-5);
  }
}

TEST(App, BackdropBands) {
  ScreenLayout l = screen_layout(ImRect({0, 0}, {1000, 700}));
  std::array<Band, 5> bands = backdrop_bands(l);
  struct Expected {
    float x0, y0, x1, y1;
    std::uint8_t a[4];  // alphas of INK at the four corners
  };
  // Corners run clockwise from the top left. The three upright bands meet at 420 and 780 with
  // equal alphas (150, then 40), so no step shows at the seams. The last band ends at 582, the top
  // of the action bar (700 - 118).
  const Expected expected[] = {
      {0, 0, 420, 700, {225, 150, 150, 225}}, {420, 0, 780, 700, {150, 40, 40, 150}},
      {780, 0, 1000, 700, {40, 70, 70, 40}},  {0, 0, 1000, 120, {200, 200, 0, 0}},
      {0, 422, 1000, 582, {0, 0, 200, 200}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(bands[i].rect.Min.x, expected[i].x0, 1e-3);
    EXPECT_NEAR(bands[i].rect.Min.y, expected[i].y0, 1e-3);
    EXPECT_NEAR(bands[i].rect.Max.x, expected[i].x1, 1e-3);
    EXPECT_NEAR(bands[i].rect.Max.y, expected[i].y1, 1e-3);
    // Comparing whole colours also pins the tint: a corner with alpha 0 must still be INK, since
    // the colour is blended between corners along with the alpha.
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(bands[i].corners[c], with_alpha(INK, expected[i].a[c]));
  }
}

TEST(App, RepaintsQuicklyOnlyWhileSomethingMoves) {
  // Each later state copies this one and changes a single field, so a differing result can be
  // blamed on that field.
  e::EngineState idle;
  idle.task.reset();
  idle.players.kind = e::PlayerCount::Kind::known;
  EXPECT_EQ(repaint_for(idle), Repaint::idle);
  e::EngineState checking = idle;
  checking.task = e::Task{};
  EXPECT_EQ(repaint_for(checking), Repaint::animating);
  e::EngineState starting = idle;
  starting.game_status = e::GameStatus::starting;
  EXPECT_EQ(repaint_for(starting), Repaint::animating);
  e::EngineState running = idle;
  running.game_status = e::GameStatus::running;
  EXPECT_EQ(repaint_for(running), Repaint::idle);
  e::EngineState unknown_players = idle;
  unknown_players.players.kind = e::PlayerCount::Kind::unknown;
  // A count still unknown keeps the quick repaint, while an unavailable one below counts as
  // settled. The kind decides, not whether there is a number to show.
  EXPECT_EQ(repaint_for(unknown_players), Repaint::animating);
  e::EngineState unreachable = idle;
  unreachable.players.kind = e::PlayerCount::Kind::unavailable;
  EXPECT_EQ(repaint_for(unreachable), Repaint::idle);
}

TEST(App, MainButtonCaptionAndStyle) {
  using Kind = e::PrimaryAction::Kind;
  struct Case {
    e::PrimaryAction action;
    const char* caption;
    MainButtonStyle style;
  };
  // Only the busy rows carry text in the action, and it becomes the caption unchanged; the other
  // kinds have fixed captions and leave it empty.
  const Case cases[] = {
      {{Kind::install, ""}, "Install", MainButtonStyle::normal},
      {{Kind::update, ""}, "Update", MainButtonStyle::normal},
      {{Kind::play, ""}, "Play", MainButtonStyle::normal},
      {{Kind::retry, ""}, "Retry", MainButtonStyle::normal},
      {{Kind::running, ""}, "Playing", MainButtonStyle::playing},
      {{Kind::busy, "Downloading…"}, "Downloading…", MainButtonStyle::disabled},
      {{Kind::busy, "Unavailable"}, "Unavailable", MainButtonStyle::disabled},
  };
  for (const Case& c : cases) {
    MainButton b = main_button(c.action);
    EXPECT_EQ(b.caption, c.caption);
    EXPECT_EQ(b.style, c.style) << c.caption;
  }
}

}  // namespace
}  // namespace launcher::gui
