// The controls drawn in a real window under Xvfb: their fills, what the
// pointer and the keyboard do to them, and the scaled window. Each harness
// run scripts several steps, one every ten frames, and keeps the frames it
// looks at.
#include <gtest/gtest.h>

#include "gui/screenshot_support.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

using test::near;
using test::over;
using test::screenshot;
using test::Shot;

std::vector<std::string> widgets(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"widgets", "--time", "0.3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string at(const ImVec2& p, int frame) {
  return std::to_string(p.x) + "," + std::to_string(p.y) + "@" + std::to_string(frame);
}

// The widgets at rest, for their places and colours.
const Shot& rest() {
  static const Shot shot = screenshot(widgets({"--frames", "3"}));
  return shot;
}

// A point inside a control, clear of its outline, caption and marks.
ImVec2 fill_point(const std::string& name) {
  ImRect r = rest().rect(name);
  if (name == "checkbox") return {r.Min.x + 3, r.GetCenter().y - 6};
  return {r.Min.x + 4, r.GetCenter().y};
}

TEST(WidgetsScreenshot, FillsAtRest) {
  const Shot& shot = rest();
  struct Case {
    const char* name;
    Color fill;
  };
  const Case cases[] = {
      {"primary", GOLD},
      {"primary_disabled", RAISED},
      {"secondary", over(SURFACE, BLACK, 90)},
      {"secondary_disabled", over(SURFACE, BLACK, 40)},
      {"gear", over(SURFACE, BLACK, 110)},
      {"choice_launcher", RAISED_HOVER},  // selected
      {"choice_game", over(SURFACE, BLACK, 80)},
      {"checkbox", GOLD},  // ticked
      {"action_normal", GOLD},
      {"action_playing", PLAYING},
      {"action_disabled", RAISED},
  };
  for (const Case& c : cases) {
    ImVec2 p = fill_point(c.name);
    EXPECT_NEAR_COLOR(shot.pixel(p.x, p.y), c.fill, 3) << c.name;
  }
  EXPECT_EQ(shot.value("cursor.2"), "arrow");
  EXPECT_EQ(shot.value("framebuffer"), "1100x680");
}

TEST(WidgetsScreenshot, ProgressBars) {
  const Shot& shot = rest();
  // bar0..5: fractions 0, 0.001, 0.37, 1, 1.5, -0.2; sweep0..2: indeterminate at 0.3, 0.8 and 1.3 s.
  auto inner_pixel = [&](const std::string& bar, float at_fraction) {
    ImRect r = shot.rect(bar);
    return shot.pixel(r.Min.x + 2 + (r.GetWidth() - 4) * at_fraction, r.GetCenter().y + 1);
  };
  for (const char* empty : {"bar0", "bar1", "bar5"}) EXPECT_NEAR_COLOR(inner_pixel(empty, 0.01f), INK, 3) << empty;
  EXPECT_NEAR_COLOR(inner_pixel("bar2", 0.01f), BRONZE, 6);
  EXPECT_NEAR_COLOR(inner_pixel("bar2", 0.5f), INK, 3);
  for (const char* full : {"bar3", "bar4"}) {
    EXPECT_NEAR_COLOR(inner_pixel(full, 0.99f), GOLD, 6) << full;
    EXPECT_NEAR_COLOR(inner_pixel(full, 0.01f), BRONZE, 6) << full;
  }
  // The sweep is painted exactly where the geometry says, nowhere else.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "sweep" + std::to_string(i);
    ImRect inner = shot.rect(name);
    inner.Expand(-2);
    std::optional<ImRect> fill = progress_fill(inner, {}, 0.3 + 0.5 * i);
    ASSERT_TRUE(fill) << name;
    const float y = inner.GetCenter().y;
    EXPECT_FALSE(near(shot.pixel(fill->GetCenter().x, y), INK, 6)) << name;
    if (fill->Min.x > inner.Min.x + 3) {
      EXPECT_NEAR_COLOR(shot.pixel(fill->Min.x - 2, y), INK, 3) << name;
    }
    if (fill->Max.x < inner.Max.x - 3) {
      EXPECT_NEAR_COLOR(shot.pixel(fill->Max.x + 2, y), INK, 3) << name;
    }
  }
}

TEST(WidgetsScreenshot, HoverFadesToTheHoverColoursAndShowsTheHand) {
  struct Case {
    const char* name;
    Color hovered_fill;
    const char* cursor;
  };
  const Case cases[] = {
      {"primary", CREAM, "hand"},          {"primary_disabled", RAISED, "arrow"},  // a disabled button does not change
      {"secondary", RAISED_HOVER, "hand"}, {"close", RAISED_HOVER, "hand"},
      {"action_normal", CREAM, "hand"},    {"action_disabled", RAISED, "arrow"},
  };
  // The pointer rests on control i from frame 10 i + 1 (on frame 0 the window
  // does not exist yet to be hovered); five frames of 1/60 s complete the fade.
  std::vector<std::string> args = widgets({"--frames", "61"});
  std::vector<int> frames{3};
  for (int i = 0; i < 6; ++i) {
    args.insert(args.end(), {"--mouse", at(rest().rect(cases[i].name).GetCenter(), 10 * i + 1)});
    frames.push_back(10 * i + 7);
  }
  Shot shot = screenshot(args, frames);
  for (int i = 0; i < 6; ++i) {
    ImVec2 p = fill_point(cases[i].name);
    EXPECT_NEAR_COLOR(shot.pixel_at(10 * i + 7, p.x, p.y), cases[i].hovered_fill, 3) << cases[i].name;
    EXPECT_EQ(shot.value("cursor." + std::to_string(10 * i + 7)), cases[i].cursor) << cases[i].name;
  }
  // Three frames into the fade, the fill is three fifths of the way.
  ImVec2 p = fill_point("primary");
  EXPECT_NEAR_COLOR(shot.pixel_at(3, p.x, p.y), lerp(GOLD, CREAM, 0.6f), 3);
}

TEST(WidgetsScreenshot, ClicksOnlyOnEnabledControls) {
  struct Case {
    const char* name;
    bool clickable;
  };
  const Case cases[] = {
      {"primary", true},
      {"primary_disabled", false},
      {"secondary", true},
      {"secondary_disabled", false},
      {"gear", true},
      {"close_small", true},
      {"link", true},
      {"choice_game", true},
      {"checkbox", true},
      {"action_normal", true},
      {"action_playing", false},
      {"action_disabled", false},
  };
  // Control i: pointer there at frame 10 i, pressed at 10 i + 2, released at 10 i + 4.
  std::vector<std::string> args = widgets({"--frames", "122"});
  for (int i = 0; i < 12; ++i) {
    args.insert(args.end(), {"--mouse", at(rest().rect(cases[i].name).GetCenter(), 10 * i), "--down",
                             std::to_string(10 * i + 2), "--up", std::to_string(10 * i + 4)});
  }
  Shot shot = screenshot(args);
  int presses = 0;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(shot.value("pressed." + std::string(cases[i].name)), cases[i].clickable ? std::to_string(10 * i + 4) : "")
        << cases[i].name;
    presses += cases[i].clickable;
  }
  int reported = 0;
  for (const auto& [key, value] : shot.report) reported += key.starts_with("pressed.");
  EXPECT_EQ(reported, presses);
  // The check box and the choices changed their values on the click.
  EXPECT_EQ(shot.value("checked"), "0");
  EXPECT_EQ(shot.value("tab"), "1");
  ImVec2 box = fill_point("checkbox");
  EXPECT_NEAR_COLOR(shot.pixel(box.x, box.y), INK, 3);
}

TEST(WidgetsScreenshot, PressReleasedElsewhereIsNoClickAndTheLabelTogglesTheBox) {
  const ImRect primary = rest().rect("primary");
  const ImRect box = rest().rect("checkbox");
  Shot shot = screenshot(
      widgets({"--frames", "20", "--mouse", at(primary.GetCenter(), 0), "--down", "2", "--mouse", "600,600@3", "--up",
               "4", "--mouse", at({box.Max.x - 10, box.GetCenter().y}, 10), "--down", "12", "--up", "14"}));
  EXPECT_FALSE(shot.has("pressed.primary"));
  EXPECT_EQ(shot.value("pressed.checkbox"), "14");
  EXPECT_EQ(shot.value("checked"), "0");
}

TEST(WidgetsScreenshot, HeldMainButtonMovesItsFaceInwards) {
  const ImRect r = rest().rect("action_normal");
  Shot shot = screenshot(widgets({"--frames", "10", "--mouse", at(r.GetCenter(), 0), "--down", "6"}), {5});
  const float y = r.GetCenter().y;
  // Hovered, the outline (CREAM when fully hovered) is the rectangle's edge;
  // held, it is one pixel in and the edge shows only the faint glow.
  EXPECT_NEAR_COLOR(shot.pixel_at(5, r.Min.x, y), CREAM, 6);
  EXPECT_NEAR_COLOR(shot.pixel(r.Min.x + 1, y), CREAM, 6);
  EXPECT_LT(shot.pixel(r.Min.x, y).r, 120);
  EXPECT_FALSE(shot.has("pressed.action_normal")) << "no click before the release";
}

TEST(WidgetsScreenshot, KeyboardFocusAndActivation) {
  // Tab focuses the first control without pressing it; Enter or Space acts on
  // the focused one; the arrows move the focus in their direction.
  Shot forward = screenshot(
      widgets({"--frames", "14", "--key", "tab@2", "--key", "enter@5", "--key", "right@7", "--key", "space@10"}));
  EXPECT_EQ(forward.value("pressed.primary"), "5");
  EXPECT_EQ(forward.value("pressed.secondary"), "10");
  // Shift+Tab goes back, wrapping to the last control that can take focus.
  Shot back = screenshot(widgets({"--frames", "10", "--key", "tab@2", "--key", "shift-tab@4", "--key", "enter@7"}));
  EXPECT_EQ(back.value("pressed.action_normal"), "7");
  for (const Shot* shot : {&forward, &back}) {
    int presses = 0;
    for (const auto& [key, value] : shot->report) presses += key.starts_with("pressed.");
    EXPECT_EQ(presses, shot == &forward ? 2 : 1);
  }
}

TEST(WidgetsScreenshot, ContentScaleKeepsTheLayoutAndDoublesThePixels) {
  Shot two = screenshot(widgets({"--frames", "3", "--scale", "2"}));
  EXPECT_EQ(two.value("framebuffer"), "2200x1360");
  for (const char* name : {"primary", "gear", "checkbox", "action_normal", "bar2"}) {
    EXPECT_EQ(two.value(name), rest().value(name)) << name << " keeps its logical rectangle";
  }
  ImVec2 p = fill_point("primary");
  EXPECT_NEAR_COLOR(two.pixel(p.x, p.y, 2), GOLD, 3);
  ImRect action = rest().rect("action_normal");
  EXPECT_NEAR_COLOR(two.pixel(action.Max.x - 4, action.GetCenter().y, 2), GOLD, 3);
}

}  // namespace
}  // namespace launcher::gui
