// The screens of the launcher window that the keyboard and the gamepad step
// through, each with every control in reading order, for the navigation
// tests of both.
#pragma once

#include <string>
#include <vector>

#include "gui/screenshot_support.h"

namespace launcher::gui::test {

// `action` (a harness step such as "!key:tab") `count` times, each after
// the one before is released.
std::string repeated(const std::string& action, int count);

// The targets that had the visible focus, in the order they got it.
std::vector<std::string> focus_order(const Shot& shot);

struct Screen {
  const char* name;
  std::vector<std::string> args;   // after "app"
  std::string setup;               // harness steps before the keys
  std::vector<std::string> order;  // every control, in reading order
};

const std::vector<Screen>& screens();

// The focus order the harness shows on `screen` for its setup and then
// `steps`, in a run of at most `frames` frames; expects every step done.
std::vector<std::string> focus_path(const Screen& screen, const std::string& steps, int frames);

}  // namespace launcher::gui::test
