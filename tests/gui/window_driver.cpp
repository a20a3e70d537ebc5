/*
 * Drives the program's real window from a test: xdotool, run as a child process on the test
 * display, finds the window and sends it pointer and key input, and pixel grabs show what came of
 * it. Where to click is looked up in scenes that the screenshot harness draws once and keeps for
 * later calls. The colour searches work on one grabbed image, and the waiting functions repeat
 * grab and search until they succeed or time runs out. A window id is a decimal string, empty when
 * no window was found.
 */
#include "gui/window_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "gui/theme/palette.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace launcher::gui::test {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::environment_with;
using launcher::test::run_child;

// Every platform but "windows" gets the Linux name. publish_release finds the archive's size by
// comparing with this path, so it has to match the file name the release tool writes.
std::string archive_path(const std::string& platform) {
  return platform == "windows" ? "/downloads/Dunmarrow-Windows.zip" : "/downloads/Dunmarrow-Linux.tar.gz";
}

std::size_t publish_release(launcher::test::ReleaseServer& server, const ReleaseTool& tool, const fs::path& scratch,
                            const std::string& version, const std::vector<std::string>& tool_args) {
  const fs::path game = scratch / version / "game", out = scratch / version / "release";
  fs::create_directories(game);
  // Overwriting lets the same version be published again from the same scratch folder.
  fs::copy_file(tool.sample_game, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
  ::chmod((game / "Dunmarrow.exe").c_str(), 0755);
  std::vector<std::string> args{tool.make_release.string(), "--game",   game.string(), "--version",
                                version,                    "--out",    out.string(),  "--platform",
                                tool.platform};
  args.insert(args.end(), tool_args.begin(), tool_args.end());
  auto made = run_child(tool.make_release.string(), args);
  EXPECT_TRUE(made.exit && made.exit->code == 0) << made.err;
  std::size_t size = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    std::string body = launcher::test::read_file(entry.path());
    const std::string path = "/downloads/" + entry.path().filename().string();
    // The size is taken before the body is moved into the server.
    if (path == archive_path(tool.platform)) size = body.size();
    server.put(path, std::move(body));
  }
  EXPECT_GT(size, 0u) << "the release tool made no " << archive_path(tool.platform);
  server.put("/status", R"({"players_online": 12})");
  return size;
}

// The first argument is both the program to run and its own argv[0], so the list must not be
// empty. A failing exit is left to the caller to judge.
launcher::test::ChildResult run_x_tool(const std::vector<std::string>& args) {
  return run_child(args[0], args, ChildOptions{.env = environment_with({{"DISPLAY", test_display()}}), .fd3 = {}},
                   std::chrono::seconds(30));
}

// A failed run marks the test as failed but does not stop it; the output is returned either way.
// The message reads args[1], so pass at least two arguments.
std::string x_tool(const std::vector<std::string>& args) {
  auto run = run_x_tool(args);
  EXPECT_TRUE(run.exit && run.exit->code == 0) << args[0] << " " << args[1] << ": " << run.err;
  return run.out;
}

// A search without a match is an ordinary outcome here, hence run_x_tool and not x_tool. With
// several matches the first line wins. With `wait`, xdotool blocks until a match appears, bounded
// by the 30 seconds of run_x_tool.
std::string find_window(const std::vector<std::string>& criteria, bool wait) {
  std::vector<std::string> args{"/usr/bin/xdotool", "search", "--onlyvisible"};
  if (wait) args.push_back("--sync");
  args.insert(args.end(), criteria.begin(), criteria.end());
  std::string id = run_x_tool(args).out;
  return id.substr(0, id.find('\n'));
}

void click(const std::string& window, float x, float y) {
  run_x_tool({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(static_cast<int>(x)),
              std::to_string(static_cast<int>(y)), "click", "1"});
}

void click(const std::string& window, ImVec2 at) { click(window, at.x, at.y); }

void park_pointer() { run_x_tool({"/usr/bin/xdotool", "mousemove", "100000", "100000"}); }

void press(const std::string& key, int times) {
  for (int i = 0; i < times; ++i) {
    // Held for 0.15 s and then left up for 150 ms, so that a program reading its input once a
    // frame sees each press apart from the next.
    x_tool({"/usr/bin/xdotool", "keydown", key, "sleep", "0.15", "keyup", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// The key goes up again whether or not `done` came true; false means that five seconds passed
// without it.
bool hold_until(const std::string& key, const std::function<bool()>& done) {
  x_tool({"/usr/bin/xdotool", "keydown", key});
  const bool held = launcher::test::wait_until(done, std::chrono::seconds(5));
  x_tool({"/usr/bin/xdotool", "keyup", key});
  return held;
}

void type(const std::string& text) { x_tool({"/usr/bin/xdotool", "type", "--delay", "30", text}); }

void close_window(const std::string& window) {
  EXPECT_TRUE(launcher::test::close_window(test_display(), std::stoul(window))) << "no display " << test_display();
}

std::optional<Image> window_pixels(const std::string& window) {
  // std::stoul throws on an empty string, so a window that was not found ends here.
  if (window.empty()) return std::nullopt;
  std::optional<launcher::test::WindowPixels> grabbed =
      launcher::test::grab_window(test_display(), std::stoul(window));
  if (!grabbed) return std::nullopt;
  return Image{grabbed->width, grabbed->height, std::move(grabbed->rgba)};
}

// The key is the exact argument list, order included. References stay valid because map nodes do
// not move and nothing is erased. The lock is held while drawing, so two threads cannot draw the
// same scene twice.
const Shot& drawing(const std::vector<std::string>& scene) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, Shot> drawn;
  std::lock_guard lock(mutex);
  auto found = drawn.find(scene);
  if (found == drawn.end()) {
    // Enough frames for a dialog to open and settle.
    std::vector<std::string> args{"app"};
    args.insert(args.end(), scene.begin(), scene.end());
    args.insert(args.end(), {"--frames", "8"});
    found = drawn.emplace(scene, screenshot(args)).first;
  }
  return found->second;
}

ImRect place(const std::vector<std::string>& scene, const std::string& name) {
  return drawing(scene).rect("target." + name);
}

namespace {

// Where the main button stands in a window of the program's size.
ImRect main_button() { return drawing({"--state", "install"}).rect("main_button"); }

}  // namespace

// The rows above the button's caption: 6 or more rows in a row, above the
// action bar, each with a run of 60 or more gold pixels. The dimmed screen
// behind a dialog has no such gold, and outlines and captions are thinner. A
// point in it is a point on the button.
std::optional<ImRect> gold_button(const Image& image) {
  // The search stops four pixels above the main button, whose own gold would otherwise match.
  const int bottom = std::min(image.height, static_cast<int>(main_button().Min.y) - 4);
  int first = -1, left = image.width, right = 0;
  // The extra pass at y == bottom scans no pixels, so its best run is 0 and it closes a band that
  // reaches down to the limit.
  for (int y = 0; y <= bottom; ++y) {
    // The row's longest run of gold.
    int best = 0, best_end = 0;
    for (int x = 0, run = 0; y < bottom && x < image.width; ++x) {
      const Color c = Shot::pixel_of(image, static_cast<float>(x), static_cast<float>(y));
      run = near(c, GOLD, 10) ? run + 1 : 0;
      // best_end is exclusive: gold in columns 100 to 179 gives a run of 80 and an end of 180, so
      // the left edge is 180 - 80 = 100.
      if (run > best) best = run, best_end = x + 1;
    }
    if (best >= 60) {
      if (first < 0) first = y;
      left = std::min(left, best_end - best);
      right = std::max(right, best_end);
    } else {
      // y is the first row after the band: rows 200 to 205 end at y = 206, and 206 - 200 = 6 is
      // just enough.
      if (first >= 0 && y - first >= 6) {
        return ImRect(ImVec2(static_cast<float>(left), static_cast<float>(first)),
                      ImVec2(static_cast<float>(right), static_cast<float>(y)));
      }
      // A band that was too low is forgotten along with its edges, so they cannot widen the next
      // one.
      first = -1, left = image.width, right = 0;
    }
  }
  return std::nullopt;
}

std::optional<ImRect> wait_for_gold_button(const std::string& window, std::chrono::milliseconds limit) {
  std::optional<ImRect> found;
  launcher::test::wait_until(
      [&] {
        std::optional<Image> seen = window_pixels(window);
        return seen && (found = gold_button(*seen)).has_value();
      },
      limit);
  return found;
}

// The bounds start inside out and close around the gold found, so without any they stay inverted
// and the result is empty. A single pixel at (50, 70) gives the rectangle from (50, 70) to (51,
// 71).
std::optional<ImRect> gold_within(const Image& image, const ImRect& band) {
  float left = band.Max.x, top = band.Max.y, right = band.Min.x, bottom = band.Min.y;
  for (float y = std::max(0.f, band.Min.y); y < std::min(band.Max.y, static_cast<float>(image.height)); ++y) {
    for (float x = std::max(0.f, band.Min.x); x < std::min(band.Max.x, static_cast<float>(image.width)); ++x) {
      if (!near(Shot::pixel_of(image, x, y), GOLD, 24)) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  }
  if (right <= left) return std::nullopt;
  return ImRect(ImVec2(left, top), ImVec2(right, bottom));
}

bool select_all(const std::string& window, const ImRect& field) {
  click(window, field.GetCenter());
  // Taken after the click, so that the change the click itself makes to the field is less likely
  // to count as selection.
  const std::optional<Image> before = window_pixels(window);
  if (!before) return false;
  x_tool({"/usr/bin/xdotool", "keydown", "ctrl+a"});
  // The keys stay down until the highlight shows. A failed grab counts as no change and is simply
  // tried again.
  const bool selected = launcher::test::wait_until([&] {
    std::optional<Image> now = window_pixels(window);
    int changed = 0;
    for (float y = field.Min.y; now && y < field.Max.y; ++y) {
      for (float x = field.Min.x; x < field.Max.x; ++x) {
        changed += !near(Shot::pixel_of(*now, x, y), Shot::pixel_of(*before, x, y), 8);
      }
    }
    return changed > 500;  // more than a blinking cursor
  });
  x_tool({"/usr/bin/xdotool", "keyup", "ctrl+a"});
  return selected;
}

bool main_button_bright(const std::string& window) {
  std::optional<Image> seen = window_pixels(window);
  const ImRect button = main_button();
  // Gold, or lighter under the pointer; dimmed or greyed it is far darker.
  return seen && Shot::pixel_of(*seen, button.Min.x + 20, button.GetCenter().y).r >= 180;
}

}  // namespace launcher::gui::test
