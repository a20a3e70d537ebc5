// The real Linux program in window mode under the test display, the way a
// player meets it: a release published with the release tool on the
// loopback, the launcher started with its home, settings and data folders in
// a temporary folder, its window found and clicked with xdotool and read like
// a screenshot (window_driver.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_driver.h"
#include "support/child_process.h"
#include "support/release_server.h"

namespace launcher::gui::test {

// The longest a launcher takes to open its window and check the release.
inline constexpr auto kLaunch = std::chrono::seconds(60);

// The Linux sample game published as `version` with the release tool, the
// way scripts/run.sh publishes it (publish_release).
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

// The launcher window of process `pid` once it is shown; empty when none
// shows within 30 seconds.
std::string launcher_window(pid_t pid);

}  // namespace launcher::gui::test
