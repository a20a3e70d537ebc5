#include "gui/launcher_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "gui/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace launcher::gui::test {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::environment_with;
using launcher::test::run_child;

std::size_t publish_sample_release(launcher::test::ReleaseServer& server, const fs::path& scratch,
                                   const std::string& version, const std::vector<std::string>& tool_args) {
  const fs::path game = scratch / version / "game", out = scratch / version / "release";
  fs::create_directories(game);
  fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
  ::chmod((game / "Dunmarrow.exe").c_str(), 0755);
  std::vector<std::string> args{MAKE_RELEASE, "--game", game.string(), "--version", version, "--out", out.string()};
  args.insert(args.end(), tool_args.begin(), tool_args.end());
  auto made = run_child(MAKE_RELEASE, args);
  EXPECT_TRUE(made.exit && made.exit->code == 0) << made.err;
  std::string archive = launcher::test::read_file(out / "Dunmarrow-Linux.tar.gz");
  const std::size_t size = archive.size();
  server.put("/downloads/Dunmarrow-Linux.tar.gz", std::move(archive));
  server.put("/downloads/manifest.json", launcher::test::read_file(out / "manifest.json"));
  server.put("/status", R"({"players_online": 12})");
  return size;
}

std::vector<std::string> launcher_environment(const fs::path& dir,
                                              const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> env{{"DISPLAY", test_display()},
                                                         {"WAYLAND_DISPLAY", std::nullopt},
                                                         {"HOME", (dir / "home").string()},
                                                         {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                         {"XDG_DATA_HOME", (dir / "data").string()}};
  for (const auto& [name, value] : changes) env[name] = value;
  return environment_with(env);
}

void expect_lock_held(const fs::path& dir, const fs::path& root, const std::string& base_url) {
  auto run = run_child(LAUNCHER_BINARY,
                       {LAUNCHER_BINARY, "--headless", "--install-dir", root.string(), "--base-url", base_url},
                       ChildOptions{.env = launcher_environment(dir), .fd3 = {}}, std::chrono::seconds(60));
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 1) << run.err;
  EXPECT_EQ(run.err, "Dunmarrow launcher: another Dunmarrow launcher is already updating; please wait and try again\n");
}

launcher::test::ChildResult run_x_tool(const std::vector<std::string>& args) {
  return run_child(args[0], args, ChildOptions{.env = environment_with({{"DISPLAY", test_display()}}), .fd3 = {}},
                   std::chrono::seconds(30));
}

std::string x_tool(const std::vector<std::string>& args) {
  auto run = run_x_tool(args);
  EXPECT_TRUE(run.exit && run.exit->code == 0) << args[0] << " " << args[1] << ": " << run.err;
  return run.out;
}

std::string launcher_window(pid_t pid) {
  // The window names its process (_NET_WM_PID), so a second launcher's window is never taken for this one's.
  std::string id = run_x_tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid",
                               std::to_string(pid), "--class", "dunmarrow-launcher"})
                       .out;
  return id.substr(0, id.find('\n'));
}

void click(const std::string& window, float x, float y) {
  run_x_tool({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(static_cast<int>(x)),
              std::to_string(static_cast<int>(y)), "click", "1"});
}

void close_window(const std::string& window) {
  EXPECT_TRUE(launcher::test::close_window(test_display(), std::stoul(window))) << "no display " << test_display();
}

std::optional<Image> window_pixels(const std::string& window) {
  if (window.empty()) return std::nullopt;
  std::optional<launcher::test::WindowPixels> grabbed =
      launcher::test::grab_window(test_display(), std::stoul(window));
  if (!grabbed) return std::nullopt;
  return Image{grabbed->width, grabbed->height, std::move(grabbed->rgba)};
}

}  // namespace launcher::gui::test
