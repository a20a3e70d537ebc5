// The real program in window mode under the test display, the way a player
// meets it: a release published with the release tool on the loopback, the
// launcher started with its home, settings and data folders in a temporary
// folder, its window found and clicked with xdotool and read like a
// screenshot.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/images.h"
#include "support/child_process.h"
#include "support/release_server.h"

namespace launcher::gui::test {

// The longest a launcher takes to open its window and check the release.
inline constexpr auto kLaunch = std::chrono::seconds(60);

// The sample game published as `version` with the release tool, the way
// scripts/run.sh publishes it (`tool_args` added to the tool's own), plus a
// player count; returns the archive's size. The game folder and the release
// folder go in scratch/version.
std::size_t publish_sample_release(launcher::test::ReleaseServer& server, const std::filesystem::path& scratch,
                                   const std::string& version = "1.0", const std::vector<std::string>& tool_args = {});

// The environment of a launcher run: the test display, and HOME, the XDG
// cache, config and data folders in `dir` ("home", "cache", "config",
// "data"), so nothing reaches the real home; `changes` on top.
std::vector<std::string> launcher_environment(const std::filesystem::path& dir,
                                              const std::map<std::string, std::optional<std::string>>& changes = {});

// Another launcher on `root`, in text mode with the environment of `dir`:
// it must find the lock taken and give up at once.
void expect_lock_held(const std::filesystem::path& dir, const std::filesystem::path& root, const std::string& base_url);

// Runs a small X tool against the test display.
launcher::test::ChildResult run_x_tool(const std::vector<std::string>& args);
// The same, expected to succeed; its standard output.
std::string x_tool(const std::vector<std::string>& args);

// The launcher window of process `pid` once it is shown; empty when none
// shows within 30 seconds.
std::string launcher_window(pid_t pid);

// Moves the pointer to (x, y) in `window` and clicks there. A click may meet
// a window that is closing, so its outcome is left to the caller's checks.
void click(const std::string& window, float x, float y);

// Asks `window` to close, as the desktop's close box does.
void close_window(const std::string& window);

// What `window` shows, or none once it is gone.
std::optional<Image> window_pixels(const std::string& window);

}  // namespace launcher::gui::test
