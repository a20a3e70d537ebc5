// What a gamepad's poll means to the window, without a window: the
// direction the D-pad or the stick points (dead zone, letting go, which wins),
// how a held direction repeats, and which polls mean the same.
#include "gui/gamepad.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/options/settings_panel.h"

namespace launcher::gui {
namespace {

// Fills a default state, the one the table's "at rest" case reads as no direction, so just the
// listed buttons are down. Each button's enum value is its index in the array.
GamepadState with_buttons(std::initializer_list<PadButton> buttons) {
  GamepadState state;
  for (PadButton b : buttons) state.buttons[static_cast<std::size_t>(b)] = true;
  return state;
}

// A positive y is the stick pulled down and a negative one up: 0.8 reads as on, -0.6 as back. The
// buttons keep their defaults.
GamepadState with_stick(float x, float y) {
  GamepadState state;
  state.axes[static_cast<std::size_t>(PadAxis::left_x)] = x;
  state.axes[static_cast<std::size_t>(PadAxis::left_y)] = y;
  return state;
}

TEST(Gamepad, TheDpadOrElseTheStickPointsBackOrOn) {
  struct Case {
    const char* name;
    GamepadState state;
    Direction expected;
  };
  // Down and right both mean on, up and left both mean back, so a diagonal such as (0.9, -0.7)
  // pulls both ways and the axis pushed further decides: 0.9 beats 0.7, giving on. Opposite D-pad
  // buttons cancel out.
  const Case cases[] = {
      {"at rest", {}, Direction::none},
      {"D-pad down", with_buttons({PadButton::dpad_down}), Direction::on},
      {"D-pad right", with_buttons({PadButton::dpad_right}), Direction::on},
      {"D-pad up", with_buttons({PadButton::dpad_up}), Direction::back},
      {"D-pad left", with_buttons({PadButton::dpad_left}), Direction::back},
      {"D-pad up and down at once", with_buttons({PadButton::dpad_up, PadButton::dpad_down}), Direction::none},
      {"stick in its dead zone", with_stick(0.3f, -0.45f), Direction::none},
      {"stick down", with_stick(0.1f, 0.8f), Direction::on},
      {"stick up", with_stick(0.0f, -0.6f), Direction::back},
      {"stick right, further than up", with_stick(0.9f, -0.7f), Direction::on},
      {"stick left, further than down", with_stick(-0.9f, 0.6f), Direction::back},
      {"D-pad over the stick",
       [] {
         // The stick fully down would read as on by itself, so the expected back can only come
         // from the D-pad.
         GamepadState s = with_stick(0, 1);
         s.buttons[static_cast<std::size_t>(PadButton::dpad_up)] = true;
         return s;
       }(),
       Direction::back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case, since a reader remembers whether the stick was pushed and would
    // carry that into the next one.
    DirectionReader reader;
    EXPECT_EQ(reader.read(c.state), c.expected);
  }
}

TEST(Gamepad, AStickPushedStaysPushedUntilItIsWellBackTowardsRest) {
  DirectionReader reader;
  std::vector<Direction> seen;
  // One reader takes all seven polls, as the answer depends on the one before: 0.45 is too little
  // to start a push, 0.55 starts it, 0.4 and 0.31 keep it, 0.29 ends it, and 0.45 then no longer
  // counts until 0.5 starts a new one.
  for (float y : {0.45f, 0.55f, 0.4f, 0.31f, 0.29f, 0.45f, 0.5f}) seen.push_back(reader.read(with_stick(0, y)));
  EXPECT_EQ(seen, (std::vector<Direction>{Direction::none, Direction::on, Direction::on, Direction::on, Direction::none,
                                          Direction::none, Direction::on}));
}

// The moves of a direction held for `frames` frames of `dt` seconds.
int moves(DirectionRepeat& repeat, Direction held, int frames, float dt) {
  // The repeat is taken by reference, so successive calls continue the same hold and its timing.
  int count = 0;
  for (int i = 0; i < frames; ++i) count += repeat.update(held, dt) != Direction::none ? 1 : 0;
  return count;
}

TEST(Gamepad, AHeldDirectionMovesOnceThenRepeatsAfterADelayAtASteadyRate) {
  DirectionRepeat repeat;
  // Frames of 10 ms: the first move at once, the next at 400 ms, then every 120 ms.
  EXPECT_EQ(moves(repeat, Direction::on, 1, 0.01f), 1);
  // These frames end 0.38 s after the first move; the two that follow reach 0.40 s.
  EXPECT_EQ(moves(repeat, Direction::on, 38, 0.01f), 0) << "before the delay is up";
  EXPECT_EQ(moves(repeat, Direction::on, 2, 0.01f), 1) << "at the delay";
  EXPECT_EQ(moves(repeat, Direction::on, 11, 0.01f), 0);
  EXPECT_EQ(moves(repeat, Direction::on, 1, 0.01f), 1) << "one interval on";
  // 120 frames of 0.01 s are 1.2 s, ten times 0.12 s.
  EXPECT_EQ(moves(repeat, Direction::on, 120, 0.01f), 10) << "ten intervals on";
  // Let go, then held again: at once again.
  EXPECT_EQ(moves(repeat, Direction::none, 3, 0.01f), 0);
  EXPECT_EQ(moves(repeat, Direction::on, 1, 0.01f), 1);
  // Turned the other way while held: at once, and the delay starts again.
  EXPECT_EQ(moves(repeat, Direction::back, 1, 0.01f), 1);
  // 0.38 s is longer than three repeat intervals, so a turn that went straight on at the repeat
  // rate would show up here.
  EXPECT_EQ(moves(repeat, Direction::back, 38, 0.01f), 0);
}

TEST(Gamepad, ALongFrameMakesOneMoveNotTheMovesItMissed) {
  DirectionRepeat repeat;
  EXPECT_EQ(moves(repeat, Direction::on, 1, 0.01f), 1);
  // One update can report one move at most, so the check after this one is what shows that the
  // missed repeats are dropped rather than paid out over later frames.
  EXPECT_EQ(moves(repeat, Direction::on, 1, 3.0f), 1) << "three seconds in one frame";
  EXPECT_EQ(moves(repeat, Direction::on, 1, 0.01f), 0) << "the next repeat is not due at once";
}

TEST(Gamepad, PollsNavigateAlikeWhenTheirButtonsAndStickZonesAgree) {
  EXPECT_TRUE(navigates_alike(with_stick(0.05f, -0.02f), with_stick(-0.1f, 0.2f))) << "a trembling stick at rest";
  EXPECT_TRUE(navigates_alike(with_stick(0, 0.9f), with_stick(0, 0.7f)));
  EXPECT_FALSE(navigates_alike(with_stick(0, 0.1f), with_stick(0, 0.7f)));
  // A points in no direction, yet a change in it still makes two polls differ.
  EXPECT_FALSE(navigates_alike({}, with_buttons({PadButton::a})));
  GamepadState triggers;
  triggers.axes[5] = 1;
  EXPECT_TRUE(navigates_alike({}, triggers)) << "the triggers move nothing";
}

TEST(Gamepad, TheBumpersStepThroughTheSettingsTabsAndStopAtTheEnds) {
  struct Case {
    SettingsLayout layout;
    SettingsTab from;
    int step;
    SettingsTab expected;
    bool focus;
  };
  const Case cases[] = {
      {SettingsLayout::tabs, SettingsTab::launcher, +1, SettingsTab::game_options, true},
      {SettingsLayout::tabs, SettingsTab::game_options, -1, SettingsTab::launcher, true},
      {SettingsLayout::tabs, SettingsTab::game_options, +1, SettingsTab::game_options, false},
      {SettingsLayout::tabs, SettingsTab::launcher, -1, SettingsTab::launcher, false},
      {SettingsLayout::cards, SettingsTab::launcher, +1, SettingsTab::game_options, true},
      {SettingsLayout::single_page, SettingsTab::launcher, +1, SettingsTab::launcher, false},
      {SettingsLayout::tabs, SettingsTab::launcher, 0, SettingsTab::launcher, false},
  };
  for (const Case& c : cases) {
    // A fresh state each time, because the focus flag is expected to stay false wherever the tab
    // does not change: past either end, on the single page and for a step of 0.
    SettingsPanelState state;
    state.layout = c.layout;
    state.tab = c.from;
    step_settings_tab(state, c.step);
    EXPECT_EQ(state.tab, c.expected);
    EXPECT_EQ(state.focus_tab, c.focus);
  }
}

}  // namespace
}  // namespace launcher::gui
