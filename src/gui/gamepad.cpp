// Sections: reading a direction; repeating it; the keys and presses of a frame.
#include "gui/gamepad.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace launcher::gui {
namespace {

// A repeat is due once the time left is below this: frames of a fixed
// length add up to the delay only up to rounding.
constexpr float kDueWithin = 1e-4f;

float stick_reach(const GamepadState& state) {
  return std::max(std::abs(axis(state, PadAxis::left_x)), std::abs(axis(state, PadAxis::left_y)));
}

}  // namespace

bool navigates_alike(const GamepadState& a, const GamepadState& b) {
  return a.buttons == b.buttons && (stick_reach(a) >= STICK_RELEASED) == (stick_reach(b) >= STICK_RELEASED);
}

// ---- Reading a direction ----------------------------------------------------

Direction DirectionReader::read(const GamepadState& state) {
  const bool back = pressed(state, PadButton::dpad_up) || pressed(state, PadButton::dpad_left);
  const bool on = pressed(state, PadButton::dpad_down) || pressed(state, PadButton::dpad_right);
  if (back || on) {
    // Up and down at once (a worn D-pad) points nowhere.
    return back == on ? Direction::none : back ? Direction::back : Direction::on;
  }
  const float reach = stick_reach(state);
  stick_pushed_ = reach >= (stick_pushed_ ? STICK_RELEASED : STICK_PUSHED);
  if (!stick_pushed_) return Direction::none;
  // The axis pushed further decides: down and right step on.
  const float x = axis(state, PadAxis::left_x), y = axis(state, PadAxis::left_y);
  const float along = std::abs(y) >= std::abs(x) ? y : x;
  return along > 0 ? Direction::on : Direction::back;
}

// ---- Repeating it -------------------------------------------------------------

Direction DirectionRepeat::update(Direction held, float dt) {
  if (held != held_) {
    held_ = held;
    until_next_ = REPEAT_DELAY;
    return held;
  }
  if (held == Direction::none) return Direction::none;
  until_next_ -= std::max(dt, 0.0f);
  if (until_next_ > kDueWithin) return Direction::none;
  // After a long frame (the window slept) the next repeat is a whole
  // interval away: moves are never made up for.
  until_next_ = std::max(until_next_ + REPEAT_INTERVAL, REPEAT_INTERVAL * 0.5f);
  return held;
}

// ---- The keys and presses of a frame --------------------------------------------

namespace {

bool went_down(const GamepadState& now, const GamepadState& before, PadButton button) {
  return pressed(now, button) && !pressed(before, button);
}

// The key stands in for the button from its press to its release; between
// them the keyboard may do with the key as it likes.
void follow(ImGuiKey key, PadButton button, const GamepadState& now, const GamepadState& before) {
  ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown)) return;
  if (went_down(now, before, button)) io.KeysDown[index] = true;
  if (went_down(before, now, button)) io.KeysDown[index] = false;
}

// A drop-down's list has the focus: the arrows step through its items,
// where Tab would not.
bool list_open() {
  const ImGuiWindow* window = GImGui->NavWindow;
  return window != nullptr && (window->Flags & ImGuiWindowFlags_Popup) && !(window->Flags & ImGuiWindowFlags_Modal);
}

}  // namespace

GamepadPresses GamepadNavigation::update(const GamepadState& state, float dt) {
  GamepadPresses presses;
  presses.accept = went_down(state, last_, PadButton::a);
  presses.back = went_down(state, last_, PadButton::b);
  presses.main_action = went_down(state, last_, PadButton::start);
  presses.tab_step =
      int{went_down(state, last_, PadButton::right_bumper)} - int{went_down(state, last_, PadButton::left_bumper)};
  const Direction held = reader_.read(state);
  presses.move = repeat_.update(held, dt);

  follow(ImGuiKey_Space, PadButton::a, state, last_);
  follow(ImGuiKey_Escape, PadButton::b, state, last_);
  // ImGui sees a press when a key is down in a frame after one where it was
  // up: each move's key is down for one frame and up for the next.
  if (presses.move != Direction::none) pending_ = presses.move;
  if (key_down_ >= 0) {
    release_key();
  } else if (pending_ != Direction::none) {
    const bool back = pending_ == Direction::back;
    if (list_open()) {
      press_key(back ? ImGuiKey_UpArrow : ImGuiKey_DownArrow, false);
    } else {
      press_key(ImGuiKey_Tab, back);
    }
    pending_ = Direction::none;
  }

  held_ = held != Direction::none || std::ranges::any_of(state.buttons, [](bool b) { return b; }) || key_down_ >= 0 ||
          pending_ != Direction::none;
  last_ = state;
  return presses;
}

void GamepadNavigation::press_key(int key, bool shift) {
  ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown)) return;
  io.KeysDown[index] = true;
  if (shift) io.KeyShift = true;
  key_down_ = index;
  shifted_ = shift;
}

void GamepadNavigation::release_key() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[key_down_] = false;
  // Shift as the keyboard holds it, the way the GLFW back end sets it.
  if (shifted_) io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  key_down_ = -1;
  shifted_ = false;
}

}  // namespace launcher::gui
