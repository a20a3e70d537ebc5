// A virtual X server for tests that open real windows: Xvfb on a display
// number it picks itself (so parallel test runs never collide), with GLX for
// Mesa's software OpenGL, no TCP listener and no access control beyond the
// local socket. Stopped when the object goes.
#pragma once

#include <memory>
#include <string>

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

}  // namespace launcher::test
