// Driving a launcher window from outside, the way a player does, for the
// Linux program and for the Windows program under Wine alike: the release it
// installs published with the release tool on the loopback; the window found
// with xdotool; clicked where the screenshot harness draws the same screen
// (both builds lay the window out alike); keys pressed so that a frame cannot
// miss them; what the window shows read back from the X server.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/images.h"
#include "gui/screenshot_support.h"
#include "support/child_process.h"
#include "support/release_server.h"

namespace launcher::gui::test {

// The release tool and the sample game it publishes for one platform
// ("linux" or "windows").
struct ReleaseTool {
  std::filesystem::path make_release;
  std::filesystem::path sample_game;
  std::string platform;
};

// Where the server keeps the platform's game archive: "/downloads/Dunmarrow-Linux.tar.gz"…
std::string archive_path(const std::string& platform);

// The sample game published as `version` with the release tool (`tool_args`
// added to its own), every file of the release served under /downloads/,
// plus a player count; returns the archive's size. The game folder and the
// release folder go in scratch/version.
std::size_t publish_release(launcher::test::ReleaseServer& server, const ReleaseTool& tool,
                            const std::filesystem::path& scratch, const std::string& version = "1.0",
                            const std::vector<std::string>& tool_args = {});

// Runs a small X tool against the test display.
launcher::test::ChildResult run_x_tool(const std::vector<std::string>& args);
// The same, expected to succeed; its standard output.
std::string x_tool(const std::vector<std::string>& args);

// The first visible window that `xdotool search` finds with `criteria`
// ("--name", "^DunMarrow$"…), waiting up to 30 seconds for one to show
// unless `wait` is false; empty when none shows.
std::string find_window(const std::vector<std::string>& criteria, bool wait = true);

// Moves the pointer to (x, y) in `window` and clicks there. A click may meet
// a window that is closing, so its outcome is left to the caller's checks.
void click(const std::string& window, float x, float y);
void click(const std::string& window, ImVec2 at);

// `key` (an xdotool key name) pressed and released 150 ms later by one
// xdotool: the window reads keys as held down when a frame starts, so a press
// and release in one go could fall between two frames, and a key held past
// the repeat delay (275 ms) counts twice. Then a pause for the frame that
// acts on it.
void press(const std::string& key, int times = 1);

// Rests the pointer in the screen's far corner, outside every window the
// tests open: a window that opens under a pointer left by an earlier click
// shows the control there hovered, in another colour than the one looked for.
void park_pointer();

// `key` held down until `done` holds (at most 5 seconds), then released:
// for a key whose effect shows, so that a busy window cannot miss it.
bool hold_until(const std::string& key, const std::function<bool()>& done);

// Types `text` into the window with the keyboard focus, a key at a time.
void type(const std::string& text);

// Asks `window` to close, as the desktop's close box does.
void close_window(const std::string& window);

// What `window` shows, or none once it is gone.
std::optional<Image> window_pixels(const std::string& window);

// What the screenshot harness of this build draws for `scene` (its arguments
// after "app", in a window of the program's size): read once per scene.
const Shot& drawing(const std::vector<std::string>& scene);
// Where that drawing puts the target `name` (its "target.NAME" rectangle).
ImRect place(const std::vector<std::string>& scene, const std::string& name);

// The filled gold button of the dialog shown above the main screen (the
// offer's "Install launcher", the details' "Copy details", the panel's "Use
// this folder"), found in the pixels; none when the screen shows none.
std::optional<ImRect> gold_button(const Image& image);
// The same once `window` shows it (at most `limit`).
std::optional<ImRect> wait_for_gold_button(const std::string& window, std::chrono::milliseconds limit);

// The box around the gold pixels of `image` within `band`: a text link (the
// status block's "Cancel", "Check again") on a row where nothing else is
// gold, wherever the words before it end. None when nothing there is gold.
std::optional<ImRect> gold_within(const Image& image, const ImRect& band);

// Selects the whole text of the field at `field` in `window` (clicked
// first) with Ctrl+A, held until the field shows its text selected: the
// window reads keys as held down when a frame starts, so a press and release
// in one go could fall between two frames. Whether it showed.
bool select_all(const std::string& window, const ImRect& field);

// Whether the main button of `window` shows undimmed: no dialog above the
// screen, and the engine has settled on an action (a checking launcher greys it).
bool main_button_bright(const std::string& window);

}  // namespace launcher::gui::test
