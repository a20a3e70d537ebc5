/*
 * Helpers for tests that run the real launcher as a child process. A release goes onto the test
 * server first, and its base URL is then passed to the launcher. launcher_environment supplies the
 * variables both for launchers the tests start and for the second one in expect_lock_held.
 */
#include "gui/launcher_program.h"

#include <gtest/gtest.h>

#include <chrono>

#include "gui/screenshot_support.h"

namespace launcher::gui::test {

namespace fs = std::filesystem;
using launcher::test::ChildOptions;
using launcher::test::environment_with;
using launcher::test::run_child;

// A caller can halve the returned size and hold the archive at that byte to pause a download
// midway.
std::size_t publish_sample_release(launcher::test::ReleaseServer& server, const fs::path& scratch,
                                   const std::string& version, const std::vector<std::string>& tool_args) {
  return publish_release(server, {MAKE_RELEASE, SAMPLE_GAME, "linux"}, scratch, version, tool_args);
}

std::vector<std::string> launcher_environment(const fs::path& dir,
                                              const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> env{{"DISPLAY", test_display()},
                                                         {"WAYLAND_DISPLAY", std::nullopt},
                                                         {"HOME", (dir / "home").string()},
                                                         {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                         {"XDG_DATA_HOME", (dir / "data").string()}};
  // Assignment overwrites, so a change wins over a default of the same name.
  for (const auto& [name, value] : changes) env[name] = value;
  return environment_with(env);
}

void expect_lock_held(const fs::path& dir, const fs::path& root, const std::string& base_url) {
  // Without --wait-for-lock, which the first launcher may have been given.
  auto run = run_child(LAUNCHER_BINARY,
                       {LAUNCHER_BINARY, "--headless", "--install-dir", root.string(), "--base-url", base_url},
                       ChildOptions{.env = launcher_environment(dir), .fd3 = {}}, std::chrono::seconds(60));
  // A failure here returns before run.exit is dereferenced, but the calling test carries on.
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 1) << run.err;
  EXPECT_EQ(run.err, "Dunmarrow launcher: another Dunmarrow launcher is already updating; please wait and try again\n");
}

// With --all, xdotool requires both pid and class; by default either would match.
std::string launcher_window(pid_t pid) {
  // The window names its process (_NET_WM_PID), so a second launcher's window is never taken for this one's.
  return find_window({"--all", "--pid", std::to_string(pid), "--class", "dunmarrow-launcher"});
}

}  // namespace launcher::gui::test
