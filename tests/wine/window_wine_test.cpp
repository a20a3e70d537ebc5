// The window of the Windows build under Wine on the test's Xvfb (Mesa's
// software OpenGL behind Wine's WGL), against the same window drawn by the
// Linux build: every preview state and the main screen, drawn by the Windows
// screenshot harness, must report the same texts and places and give the
// same picture within a small tolerance for font rasterising. This program
// runs on Linux; the Windows build's test list starts it with
//   WINE_PROGRAM         wine64
//   WINDOWS_SCREENSHOT   the screenshot harness built for Windows
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/preview.h"
#include "gui/screenshot_support.h"
#include "wine/wine_paths.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using wine::setting;
using wine::windows_path;

// Now and then (a few times in hundreds of runs, in different states) the
// harness under Wine dies by a signal or a page fault once it has written its
// picture and its whole report, while OpenGL and the window are torn down;
// such a run is taken once more, and the second must end cleanly.
test::Harness windows_harness() {
  return {.command = {setting("WINE_PROGRAM"), setting("WINDOWS_SCREENSHOT")}, .file_name = windows_path, .runs = 2};
}

// A channel of a pixel may differ by this much before the pixel counts as
// different: the two builds draw with the same rasteriser (stb_truetype) and
// the same Mesa, so only rounding differs.
constexpr int kChannelTolerance = 8;
// The share of pixels that may differ beyond that.
constexpr double kDifferentShare = 0.001;

struct Difference {
  long long pixels = 0;
  int largest = 0;
};

// Rows [skip_top, skip_bottom) are left out.
Difference compare(const Image& a, const Image& b, int skip_top, int skip_bottom) {
  Difference d;
  for (int y = 0; y < a.height; ++y) {
    if (y >= skip_top && y < skip_bottom) continue;
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
      int worst = 0;
      for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
      d.largest = std::max(d.largest, worst);
      if (worst > kChannelTolerance) ++d.pixels;
    }
  }
  return d;
}

// The report lines that must agree: everything the harness measured, but
// the size of the font atlas, which holds the system's fallback fonts. Both
// windows get the install folder in its Linux form; a file in it gets the
// platform's separator, so separators count as alike.
std::map<std::string, std::string> comparable(std::map<std::string, std::string> report) {
  report.erase("atlas");
  for (auto& [key, value] : report) std::replace(value.begin(), value.end(), '\\', '/');
  return report;
}

// The launcher offer names the platform's menu.
constexpr std::string_view kLinuxMenu = "the applications menu", kWindowsMenu = "the Start menu";

void expect_same_window(std::vector<std::string> args) {
  // Both say they run from the same folder.
  args.insert(args.end(), {"--executable", "/home/player/Downloads/dunmarrow-launcher"});
  const test::Shot linux_shot = test::screenshot(args);
  const test::Shot windows_shot = test::screenshot(windows_harness(), args);
  ASSERT_EQ(windows_shot.exit_code, 0) << windows_shot.err;
  ASSERT_FALSE(linux_shot.report.empty());
  auto windows_report = comparable(windows_shot.report), linux_report = comparable(linux_shot.report);
  int skip_top = 0, skip_bottom = 0;
  if (auto offer = linux_report.find("text.offer_text"); offer != linux_report.end()) {
    const std::size_t at = offer->second.find(kLinuxMenu);
    ASSERT_NE(at, std::string::npos) << offer->second;
    offer->second.replace(at, kLinuxMenu.size(), kWindowsMenu);
    // The offer's paragraph (the three lines above its check box) is worded
    // apart, so its rows are not compared.
    skip_bottom = static_cast<int>(linux_shot.rect("target.offer_desktop").Min.y);
    skip_top = skip_bottom - 90;
  }
  for (const auto& [key, value] : linux_report) {
    auto found = windows_report.find(key);
    EXPECT_TRUE(found != windows_report.end() && found->second == value)
        << key << ": Linux " << value << ", Windows " << (found == windows_report.end() ? "(none)" : found->second);
  }
  EXPECT_EQ(windows_report.size(), linux_report.size());
  ASSERT_EQ(windows_shot.image.width, linux_shot.image.width);
  ASSERT_EQ(windows_shot.image.height, linux_shot.image.height);
  const Difference d = compare(windows_shot.image, linux_shot.image, skip_top, skip_bottom);
  const long long allowed =
      static_cast<long long>(kDifferentShare * windows_shot.image.width * windows_shot.image.height);
  EXPECT_LE(d.pixels, allowed) << d.pixels << " pixels differ by more than " << kChannelTolerance
                               << " (largest difference " << d.largest << ")";
}

// A preview as the gallery draws it ("ready" has no state of its own: the
// game installed and up to date).
std::vector<std::string> preview_args(const std::string& name) {
  return {"app",    "--preview", name, "--install-dir", "/home/player/.local/share/dunmarrow",
          "--size", "1100x680",  "--scale", "1", "--frames", "8"};
}

// Windows' monospace font is Consolas, which Wine does not have; the prefix
// gets DejaVu Sans Mono in its place, the font the Linux window uses, so that
// the details box is drawn alike (without it the Windows window falls back to
// ImGui's own small bitmap font there).
void give_the_prefix_a_monospace_font() {
  const fs::path fonts = fs::path(setting("WINEPREFIX")) / "drive_c/windows/Fonts";
  const fs::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(fs::exists(mono)) << "fonts-dejavu-core is not installed";
  std::error_code error;
  fs::create_directories(fonts, error);
  fs::copy_file(mono, fonts / "consola.ttf", fs::copy_options::skip_existing, error);
  ASSERT_TRUE(fs::exists(fonts / "consola.ttf")) << error.message();
}

class WindowsPreview : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { give_the_prefix_a_monospace_font(); }
};

TEST_P(WindowsPreview, MatchesTheLinuxWindow) { expect_same_window(preview_args(GetParam())); }

std::vector<std::string> every_preview() {
  std::vector<std::string> names{"ready"};
  names.insert(names.end(), PREVIEW_NAMES.begin(), PREVIEW_NAMES.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryState, WindowsPreview, ::testing::ValuesIn(every_preview()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// The main screen's states and the dialogs over it, as the Linux screenshot
// tests draw them.
TEST(WindowsMainScreen, StatesAndDialogsMatchTheLinuxWindow) {
  give_the_prefix_a_monospace_font();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"app", "--state", "install"},
           {"app", "--state", "downloading"},
           {"app", "--state", "error", "--open", "details"},
           {"app", "--state", "play", "--open", "settings"},
           {"app", "--state", "newer", "--open", "offer"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    expect_same_window(args);
  }
}

// The gamepad's focus, stepped by the same scripted pad on both builds, and
// its ring over the main screen and over a dialog.
TEST(WindowsGamepad, TheFocusRingMatchesTheLinuxWindow) {
  give_the_prefix_a_monospace_font();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"app", "--state", "error", "--clicks", "!pad:up@;!pad:up@", "--until", "clicked", "--frames", "60"},
           {"app", "--state", "error", "--open", "details", "--clicks", "!pad:down@;!pad:down@;!pad:down@", "--until",
            "clicked", "--frames", "80"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    expect_same_window(args);
  }
}

// A larger "Text and interface size": the fonts are baked at the new size on
// Windows as on Linux, and the window grows alike; with the no-room state,
// whose sentence is the longest the status block shows.
TEST(WindowsMainScreen, ALargerInterfaceMatchesTheLinuxWindow) {
  give_the_prefix_a_monospace_font();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"app", "--state", "no-room", "--interface-size", "150"},
           {"app", "--state", "play", "--open", "settings", "--size", "1100x900", "--interface-size", "125"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    expect_same_window(args);
  }
}

}  // namespace
}  // namespace launcher::gui
