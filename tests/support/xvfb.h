// A virtual X server for tests that open real windows: Xvfb on a display
// number it picks itself (so parallel test runs never collide), with GLX for
// Mesa's software OpenGL, no TCP listener and no access control beyond the
// local socket. Stopped when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace launcher::test {

class Xvfb {
 public:
  // Starts the server with one screen of the given size; fails the test
  // (display() then empty) when it does not come up within ten seconds.
  explicit Xvfb(int width = 1920, int height = 1200);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// What a window shows: straight RGBA pixels, rows top to bottom.
struct WindowPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads the pixels of window `window` (its id as xdotool prints it) from the
// X server on `display`, the way a screenshot would; none when the window or
// the display cannot be read.
std::optional<WindowPixels> grab_window(const std::string& display, unsigned long window);

// Asks window `window` on `display` to close, as the close box a desktop
// draws does (WM_DELETE_WINDOW); false when the display cannot be opened.
bool close_window(const std::string& display, unsigned long window);

}  // namespace launcher::test
