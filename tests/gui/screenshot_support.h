// Running gui_screenshot under the test binary's own Xvfb and reading what it
// drew: the report lines and the PNG.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/images.h"
#include "gui/theme/palette.h"

namespace launcher::gui {

void PrintTo(const Color& c, std::ostream* os);

namespace test {

// The display of one Xvfb shared by every test of the binary.
const std::string& test_display();

struct Shot {
  std::map<std::string, std::string> report;
  Image image;                 // the last frame
  std::map<int, Image> shots;  // the frames asked for, by number
  std::string err;
  int exit_code = -1;

  bool has(const std::string& key) const { return report.contains(key); }
  std::string value(const std::string& key) const;
  // A reported "x0,y0,x1,y1".
  ImRect rect(const std::string& key) const;
  // The pixel at logical (x, y), times `scale` for a scaled window.
  Color pixel(float x, float y, float scale = 1) const { return pixel_of(image, x, y, scale); }
  // The same in frame `frame`, which must have been asked for.
  Color pixel_at(int frame, float x, float y) const;
  static Color pixel_of(const Image& image, float x, float y, float scale = 1);
  // The values of the harness's "KEY.N" lines, in frame order.
  std::vector<std::string> per_frame(const std::string& key) const;
  // Whether every step of the harness's `--clicks` list was carried out.
  bool clicked_all(const std::string& clicks) const;
  // Whether some pixel of the logical `rect` is within `tolerance` of `color`.
  bool has_color(const ImRect& rect, Color color, int tolerance = 12) const;
};

// How the harness is started: its command (program first, the harness
// program last) and how it names a file of this machine.
struct Harness {
  std::vector<std::string> command;
  std::string (*file_name)(const std::filesystem::path&) = nullptr;  // null: the path as it is
  // Runs in all when a run crashes after it has written its picture and its
  // whole report, that is, while it tears down; 1: such a crash fails.
  int runs = 1;
};
// The harness of this build (SCREENSHOT_BINARY).
Harness this_build_harness();

// Runs the harness with `args` (scene first) and reads its report, the last
// frame and the frames listed in `frames`; `env` changes its environment
// (none removes a variable).
Shot screenshot(const std::vector<std::string>& args, const std::vector<int>& frames = {},
                const std::map<std::string, std::optional<std::string>>& env = {});
// The same with another harness.
Shot screenshot(const Harness& harness, const std::vector<std::string>& args, const std::vector<int>& frames = {},
                const std::map<std::string, std::optional<std::string>>& env = {});

// The harness's "key=value" lines; a key given again replaces its value.
std::map<std::string, std::string> parse_report(const std::string& out);

// The environment the harness runs in: the test display, and the home and
// cache folders in `home`; `changes` on top.
std::vector<std::string> harness_environment(const std::filesystem::path& home,
                                             const std::map<std::string, std::optional<std::string>>& changes = {});

// Each channel within `tolerance` (alpha ignored: the framebuffer is opaque).
bool near(Color a, Color b, int tolerance = 3);

// Expects the colours within `tolerance` per channel, printing both when not.
#define EXPECT_NEAR_COLOR(actual, expected, tolerance)                                                                \
  EXPECT_PRED3(                                                                                                       \
      [](::launcher::gui::Color a, ::launcher::gui::Color b, int t) { return ::launcher::gui::test::near(a, b, t); }, \
      actual, expected, tolerance)

// `top` at `alpha` over the opaque `ground`, as blending puts it on screen.
Color over(Color ground, Color top, int alpha);

}  // namespace test
}  // namespace launcher::gui
