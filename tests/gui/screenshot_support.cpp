/*
 * Runs the screenshot harness as a child process and turns what it leaves behind into a Shot that
 * tests can query. screenshot() builds the command line and environment, runs the child in a
 * temporary folder, parses its standard output into a map and decodes the PNG files. The Shot
 * methods then look up report values or pixels. Problems are recorded as non-fatal test failures,
 * so callers still get a Shot, possibly with parts left empty.
 */
#include "gui/screenshot_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace launcher::gui {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Color.
// The casts make the channels print as numbers, not characters.
void PrintTo(const Color& c, std::ostream* os) {
  *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

namespace test {

const std::string& test_display() {
  // Starts on the first call and is then shared by the whole test process.
  static launcher::test::Xvfb server;
  return server.display();
}

// A missing key and an empty value look the same to the caller.
std::string Shot::value(const std::string& key) const {
  auto it = report.find(key);
  return it == report.end() ? std::string() : it->second;
}

// Reads the "x0,y0,x1,y1" form that Report::rect writes. A missing or short value records a
// failure and leaves the unread numbers at 0, so "24,20" gives 24, 20, 0, 0.
ImRect Shot::rect(const std::string& key) const {
  float v[4] = {0, 0, 0, 0};
  std::istringstream in(value(key));
  char comma = 0;
  in >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3];
  EXPECT_TRUE(in) << "no rectangle " << key;
  return ImRect({v[0], v[1]}, {v[2], v[3]});
}

Color Shot::pixel_at(int frame, float x, float y) const {
  auto it = shots.find(frame);
  if (it == shots.end()) {
    ADD_FAILURE() << "frame " << frame << " was not kept";
    return {};
  }
  return pixel_of(it->second, x, y);
}

// Collects "KEY.FRAME" entries in numeric frame order, so frame 2 comes before frame 10, which
// sorting by text would reverse. The digit test skips keys with a word after the dot and keeps
// stoi from throwing. Frames without an entry leave no gap, so an index in the result need not be
// the frame number.
std::vector<std::string> Shot::per_frame(const std::string& key) const {
  std::map<int, std::string> found;
  for (const auto& [k, v] : report) {
    if (k.starts_with(key + ".") && k.size() > key.size() + 1 &&
        std::isdigit(static_cast<unsigned char>(k[key.size() + 1]))) {
      found[std::stoi(k.substr(key.size() + 1))] = v;
    }
  }
  std::vector<std::string> values;
  for (auto& [frame, value] : found) values.push_back(value);
  return values;
}

bool Shot::clicked_all(const std::string& clicks) const {
  // Clicks are separated by semicolons, so their number minus one is the index of the last:
  // "a;b;c" looks for "pressing.2".
  return has(fmt::format("pressing.{}", std::count(clicks.begin(), clicks.end(), ';')));
}

// Samples one point per unit from Min up to but not including Max; an empty rectangle gives false.
bool Shot::has_color(const ImRect& rect, Color color, int tolerance) const {
  for (float y = rect.Min.y; y < rect.Max.y; y += 1) {
    for (float x = rect.Min.x; x < rect.Max.x; x += 1) {
      if (near(pixel(x, y), color, tolerance)) return true;
    }
  }
  return false;
}

// Coordinates are multiplied by scale and cut to whole pixels: x 10.5 at scale 2 reads column 21.
Color Shot::pixel_of(const Image& image, float x, float y, float scale) {
  const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
  if (px < 0 || py < 0 || px >= image.width || py >= image.height) {
    ADD_FAILURE() << "pixel " << px << "," << py << " outside the " << image.width << "x" << image.height << " shot";
    return {};
  }
  // Four bytes per pixel, row by row: in an image 100 wide, pixel 3,2 starts at (2 * 100 + 3) * 4
  // = 812. The casts do the product in size_t.
  const std::size_t at = (static_cast<std::size_t>(py) * static_cast<std::size_t>(image.width) + px) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

namespace {

std::optional<Image> read_png(const std::filesystem::path& path) {
  std::string bytes = launcher::test::read_file(path);
  Result<Image> image =
      decode_embedded_image(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The signal is tested before the code, so a crash is not described as an ordinary exit.
std::string how_it_ended(const launcher::test::ChildResult& run) {
  if (!run.exit) return "killed at the deadline";
  if (run.exit->signal != 0) return fmt::format("ended by signal {}", run.exit->signal);
  return fmt::format("exit code {}", run.exit->code);
}

}  // namespace

// Splits at the first '=', so "a=b=c" gives "b=c" for "a". Lines without one are skipped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parse_report(const std::string& out) {
  std::map<std::string, std::string> report;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();  // a Windows program's text output
    auto eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

std::vector<std::string> harness_environment(const std::filesystem::path& home,
                                             const std::map<std::string, std::optional<std::string>>& changes) {
  // Mesa keeps a shader cache under the home folder: point it at the temp folder.
  std::map<std::string, std::optional<std::string>> env{{"DISPLAY", test_display()},
                                                         {"WAYLAND_DISPLAY", std::nullopt},
                                                         {"HOME", home.string()},
                                                         {"XDG_CACHE_HOME", (home / "cache").string()}};
  // Applied last, so a test can replace any of the defaults above.
  for (const auto& [name, value] : changes) env[name] = value;
  return launcher::test::environment_with(env);
}

Harness this_build_harness() { return {.command = {SCREENSHOT_BINARY}}; }

Shot screenshot(const std::vector<std::string>& args, const std::vector<int>& frames,
                const std::map<std::string, std::optional<std::string>>& env) {
  return screenshot(this_build_harness(), args, frames, env);
}

// Asks for the last frame through --out and for each entry of `frames` through --shot. A frame the
// harness never reaches has no file and ends as a failure below.
Shot screenshot(const Harness& harness, const std::vector<std::string>& args, const std::vector<int>& frames,
                const std::map<std::string, std::optional<std::string>>& env) {
  launcher::test::TempDir dir;
  auto name = [&](const std::filesystem::path& path) {
    return harness.file_name != nullptr ? harness.file_name(path) : path.string();
  };
  const std::filesystem::path png = dir / "shot.png";
  std::vector<std::string> argv = harness.command;
  argv.insert(argv.end(), args.begin(), args.end());
  // run() keeps the last --out it meets, so this one wins over any in `args`.
  argv.insert(argv.end(), {"--out", name(png)});
  for (int frame : frames) {
    argv.insert(argv.end(), {"--shot", std::to_string(frame) + ":" + name(dir / (std::to_string(frame) + ".png"))});
  }
  launcher::test::ChildResult run;
  std::map<std::string, std::string> report;
  for (int attempt = 1;; ++attempt) {
    launcher::test::ChildOptions options{.env = harness_environment(dir.path(), env), .fd3 = std::nullopt};
    run = launcher::test::run_child(argv.front(), argv, options);
    report = parse_report(run.out);
    const bool clean = run.exit && run.exit->code == 0;
    // The report, printed just before the harness returns, holds the frame count and the atlas's size.
    const bool drawn = report.contains("atlas") && report.contains("frames") && std::filesystem::exists(png);
    // Another run happens only if the child failed after delivering both its report and its
    // picture, and attempts remain. A failure before that point ends the loop at once, so it
    // reaches the checks below.
    if (clean || !drawn || attempt >= harness.runs) break;
    std::fprintf(stderr, "gui_screenshot crashed after its report (%s); running it again\n", how_it_ended(run).c_str());
    // Otherwise the old picture could make the next attempt count as drawn.
    std::filesystem::remove(png);
  }
  Shot shot;
  shot.err = run.err;
  // -1 stands for a child without an exit status, so the check below fails for it too.
  shot.exit_code = run.exit ? run.exit->code : -1;
  EXPECT_EQ(shot.exit_code, 0) << how_it_ended(run) << "\n" << run.err;
  shot.report = std::move(report);
  std::optional<Image> last = read_png(png);
  EXPECT_TRUE(last.has_value()) << "no picture from gui_screenshot: " << run.err;
  if (last) shot.image = std::move(*last);
  for (int frame : frames) {
    std::optional<Image> image = read_png(dir / (std::to_string(frame) + ".png"));
    EXPECT_TRUE(image.has_value()) << "no picture of frame " << frame;
    if (image) shot.shots[frame] = std::move(*image);
  }
  return shot;
}

// Compares r, g and b one by one, limit included: with tolerance 2, 100 matches 102 but not 103.
// The fourth channel is ignored.
bool near(Color a, Color b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Blends with `alpha` out of 255 and ignores the alpha stored in `top`. For alpha 51 the weight is
// 0.2, so 200 over 100 gives 120.
Color over(Color ground, Color top, int alpha) {
  const float a = alpha / 255.0f;
  return rgba(top.r * a + ground.r * (1 - a), top.g * a + ground.g * (1 - a), top.b * a + ground.b * (1 - a), 255);
}

}  // namespace test
}  // namespace launcher::gui
