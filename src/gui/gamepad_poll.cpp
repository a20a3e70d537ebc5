// The gamepads as GLFW reads them, through SDL's mapping database.
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>

#include "core/log.h"
#include "gui/gamepad.h"

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

float rest_of(std::size_t axis_index) { return axis_index >= GLFW_GAMEPAD_AXIS_LEFT_TRIGGER ? -1.0f : 0.0f; }

}  // namespace

GamepadState read_gamepads() {
  GamepadState merged;
  for (int joystick = GLFW_JOYSTICK_1; joystick <= GLFW_JOYSTICK_LAST; ++joystick) {
    GLFWgamepadstate pad;
    // False for a joystick that is not there or that has no mapping.
    if (glfwGetGamepadState(joystick, &pad) != GLFW_TRUE) continue;
    for (std::size_t i = 0; i < merged.buttons.size(); ++i) merged.buttons[i] |= pad.buttons[i] == GLFW_PRESS;
    for (std::size_t i = 0; i < merged.axes.size(); ++i) {
      if (std::abs(pad.axes[i] - rest_of(i)) > std::abs(merged.axes[i] - rest_of(i))) merged.axes[i] = pad.axes[i];
    }
  }
  return merged;
}

bool gamepad_connected() {
  for (int joystick = GLFW_JOYSTICK_1; joystick <= GLFW_JOYSTICK_LAST; ++joystick) {
    if (glfwJoystickIsGamepad(joystick) == GLFW_TRUE) return true;
  }
  return false;
}

void add_gamepad_mappings_from_environment() {
  const char* mappings = std::getenv("SDL_GAMECONTROLLERCONFIG");
  if (mappings == nullptr || *mappings == '\0') return;
  // Only parsed as mappings; a line GLFW cannot read is skipped.
  if (glfwUpdateGamepadMappings(mappings) == GLFW_TRUE) {
    log::info(kTarget, "gamepad mappings added from SDL_GAMECONTROLLERCONFIG");
  } else {
    log::warn(kTarget, "the gamepad mappings in SDL_GAMECONTROLLERCONFIG could not be read");
  }
}

}  // namespace launcher::gui
