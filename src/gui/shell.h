// The native window and its frame loop: GLFW 3.3 for the window and input,
// an OpenGL 3.3 core context, Dear ImGui with its stock GLFW and OpenGL 3
// backends. One frame: poll events, new frame, build the UI from plain
// state, render, swap; then sleep until input, a repaint request from any
// thread (`Waker`) or the next repaint the frame asked for. Shut down in the
// reverse order of set-up.
//
// ImGui works in logical pixels: the desktop's content scale multiplies the
// window's sizes and the fonts' pixel sizes, and ImGui's coordinates are
// divided by it, so screens lay themselves out in the same numbers on every
// display.
//
// Everything here runs on the thread that opened the window, except
// `Waker::wake`.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "gui/gamepad.h"
#include "gui/images.h"
#include "gui/theme/fonts.h"

struct GLFWwindow;

namespace launcher::gui {

struct WindowSettings {
  std::string title = "DunMarrow";
  std::string app_id = "dunmarrow-launcher";  // the X11 class and instance name
  ImVec2 size{1100, 680};                     // logical pixels, like the limits
  ImVec2 min_size{960, 600};
  ImVec2 max_size{1600, 1000};
  bool use_icon = true;  // the embedded window icon
  // Replaces the desktop's content scale (tests of the scaled layout).
  std::optional<float> content_scale;
  // The player's "Text and interface size", multiplying the content scale.
  float interface_scale = 1.0f;
  Rasteriser rasteriser = Rasteriser::stb_truetype;
  // Where the baked fonts are kept for the next start (FontOptions::atlas_cache).
  std::filesystem::path font_cache;
};

// Wakes the frame loop from any thread; harmless once the window is gone.
class Waker {
 public:
  void wake() const;

 private:
  friend class WindowShell;
  struct State;
  std::shared_ptr<State> state_;
};

class WindowShell {
 public:
  // Opens the window with an OpenGL 3.3 core context, sets up ImGui with the
  // theme and the stock backends. Errors: no display, no usable OpenGL.
  static Result<std::unique_ptr<WindowShell>> open(const WindowSettings& settings);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  Waker waker() const;
  // The monitor's content scale times the interface scale: logical pixels to the framebuffer's.
  float content_scale() const { return scale_; }
  // The interface scale in use: the one asked for, or less where the window
  // at its smallest would not fit on the screen at that scale.
  float interface_scale() const { return interface_scale_; }
  // Grows or shrinks the whole interface from the next frame on: the fonts
  // are baked again for the new scale and the window keeps its logical size
  // (as far as the screen has room), so the layout stays as it was and every
  // pixel of it grows.
  void set_interface_scale(float factor);
  GLFWwindow* native() const { return window_; }

  // Hooks for the test harness, run inside `frame`: after the backends'
  // new-frame (inputs can be replaced in ImGui's IO, in logical pixels), and
  // after rendering, before the swap (the back buffer can be read).
  std::function<void()> before_ui;
  std::function<void()> after_render;
  // Replaces what the gamepads report (the test harness): asked once a frame,
  // after before_ui, in place of reading them, and taken the same way.
  std::function<GamepadState()> gamepad_source;

  // What the gamepad did in the frame being drawn besides the keys it stands in for.
  const GamepadPresses& gamepad() const { return pad_presses_; }

  // Draws one frame with `draw` building the UI.
  void frame(const std::function<void()>& draw);
  // Sleeps until input, a wake-up or the repaint the last frame asked for.
  void wait();
  bool close_requested() const;
  void request_close();
  // The next frame is drawn even if it equals the last one (contents lost).
  void invalidate() { redraw_ = true; }

  // The framebuffer's RGBA pixels, top row first (after render, before swap).
  std::vector<unsigned char> read_pixels(int& width, int& height) const;

 private:
  WindowShell() = default;
  void upload_font_atlas();
  // Until `deadline` or the next event, or a change on a gamepad.
  void sleep_until(double deadline);
  GLFWwindow* window_ = nullptr;
  float scale_ = 1.0f;
  float monitor_scale_ = 1.0f;
  float interface_scale_ = 1.0f;
  float asked_interface_scale_ = 1.0f;
  ImVec2 min_size_, max_size_;  // logical
  bool imgui_ready_ = false;
  bool backends_ready_ = false;
  Waker waker_;
  double next_frame_at_ = 0;  // glfwGetTime() of the next scheduled frame
  double last_frame_at_ = 0;
  int settle_frames_ = 0;
  std::uint64_t presented_hash_ = 0;
  bool redraw_ = true;
  bool shown_ = false;
  Texture font_texture_;  // the atlas in one channel, made in place of the stock renderer's
  GamepadNavigation pad_navigation_;
  GamepadState pad_;  // the last frame's poll
  GamepadPresses pad_presses_;
};

// What the window shows: built once the window and theme exist, then asked
// for one frame's UI at a time. `close` asks the window to close itself.
class WindowApp {
 public:
  virtual ~WindowApp() = default;
  virtual void frame(WindowShell& shell) = 0;
};

using AppFactory = std::function<std::unique_ptr<WindowApp>(WindowShell& shell)>;

// Opens the window, builds the app and runs frames until the window closes.
// Errors only when the window cannot open; the app is destroyed before the
// window, so whatever it owns (the engine) stops while the window still exists.
Status run_window(const WindowSettings& settings, const AppFactory& make_app);

}  // namespace launcher::gui
