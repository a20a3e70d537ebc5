// The gamepad in the launcher window, on top of the keyboard navigation so
// that both follow one set of rules: the D-pad and the left stick step the
// focus through the same ring as Tab and Shift+Tab (or through the items of
// an open drop-down, as the arrow keys do), A is Space and B is Escape.
// Start and the bumpers have no key; they come back as presses for the
// window to act on (the main button, the settings tabs).
//
// GLFW reads the gamepads through SDL's mapping database, so every known
// pad gives the same layout. ImGui 1.86's own gamepad navigation is left
// off: its GLFW back end reads the first joystick's raw buttons, whose
// numbering differs from pad to pad, and moves the focus by geometry rather
// than in reading order.
//
// Window thread only, like all of ImGui.
#pragma once

#include <array>
#include <cstdint>

namespace launcher::gui {

// One poll of the gamepads, laid out as GLFW's GLFWgamepadstate: buttons
// by GLFW_GAMEPAD_BUTTON_* number, axes by GLFW_GAMEPAD_AXIS_* from -1 to 1
// (a stick's y grows downwards; the triggers rest at -1).
struct GamepadState {
  std::array<bool, 15> buttons{};
  std::array<float, 6> axes{0, 0, 0, 0, -1, -1};
  bool operator==(const GamepadState&) const = default;
};

// GLFW's numbers of the buttons and axes the window uses.
enum class PadButton : std::uint8_t {
  a = 0,
  b = 1,
  left_bumper = 4,
  right_bumper = 5,
  start = 7,
  dpad_up = 11,
  dpad_right = 12,
  dpad_down = 13,
  dpad_left = 14,
};
enum class PadAxis : std::uint8_t { left_x = 0, left_y = 1 };

inline bool pressed(const GamepadState& state, PadButton button) {
  return state.buttons[static_cast<std::size_t>(button)];
}
inline float axis(const GamepadState& state, PadAxis which) { return state.axes[static_cast<std::size_t>(which)]; }

// ---- Reading the pads (GLFW, after glfwInit) --------------------------------

// Every connected gamepad at once: a button is pressed when it is on any
// pad, an axis is the one furthest from rest. A pad at rest when none is
// connected. Several devices for one pad (Steam's virtual pad beside the
// real one) then count once.
GamepadState read_gamepads();
bool gamepad_connected();
// Whether two polls mean the same to the navigation: the same buttons, and
// the stick out of its rest zone in both or in neither (a resting stick
// trembles a little).
bool navigates_alike(const GamepadState& a, const GamepadState& b);
// Steam hands the mappings of the controllers it knows to the games it
// starts in SDL_GAMECONTROLLERCONFIG; GLFW reads them the same way SDL does.
void add_gamepad_mappings_from_environment();

// ---- What a poll means ------------------------------------------------------

// The stick counts as pushed past this, and as let go again below the
// second, so that a stick resting near the edge does not flicker.
inline constexpr float STICK_PUSHED = 0.5f;
inline constexpr float STICK_RELEASED = 0.3f;
// A held direction moves once, again after the first delay, then at the
// steady rate.
inline constexpr float REPEAT_DELAY = 0.4f;
inline constexpr float REPEAT_INTERVAL = 0.12f;

// Which way the D-pad or the stick points: a step back (up or left) or on
// (down or right) in reading order, or none.
enum class Direction : std::int8_t { back = -1, none = 0, on = 1 };

// The D-pad (first) or else the left stick, with its dead zone.
class DirectionReader {
 public:
  Direction read(const GamepadState& state);

 private:
  bool stick_pushed_ = false;
};

// A held direction as single moves: the first at once, then after
// REPEAT_DELAY, then every REPEAT_INTERVAL, timed by the frames' `dt`.
class DirectionRepeat {
 public:
  Direction update(Direction held, float dt);

 private:
  Direction held_ = Direction::none;
  float until_next_ = 0;
};

// What the gamepad did in one frame besides the keys it stands in for.
struct GamepadPresses {
  Direction move = Direction::none;  // a focus step
  bool accept = false;               // A went down
  bool back = false;                 // B went down
  bool main_action = false;          // Start went down
  int tab_step = 0;                  // the left (-1) or right (+1) bumper went down
};

// Turns the frame's poll into presses and into the keys of the keyboard
// navigation: A held is Space held, B held is Escape held, a move is one
// press of Tab (Shift+Tab back), or of the down (up) arrow while a
// drop-down's list is open. Run before ImGui::NewFrame, after the
// keyboard's own input is in ImGui's IO.
class GamepadNavigation {
 public:
  GamepadPresses update(const GamepadState& state, float dt);
  // Something is held: the window polls again soon, for the repeat.
  bool held() const { return held_; }

 private:
  void press_key(int key, bool shift);
  void release_key();

  GamepadState last_;
  DirectionReader reader_;
  DirectionRepeat repeat_;
  Direction pending_ = Direction::none;  // a move waiting for the key of the last one to come up
  int key_down_ = -1;                    // the key of the last move, released on the next frame
  bool shifted_ = false;                 // and Shift held with it
  bool held_ = false;
};

}  // namespace launcher::gui
