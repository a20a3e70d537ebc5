// The launcher without a window: update the game when a newer release exists,
// start it, and exit. Used for --headless and when the window cannot open.
// Everything it says goes to standard error as plain lines; it runs on the
// calling thread and uses the same operations as the window's engine (instance
// lock, manifest, installation, clean-up, running-game check, launch).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/startup.h"

namespace launcher::headless {

// One pass over the game folder `root`: lock, update if needed, clean up,
// start the game with `game_args` (already combined from the game options and
// the pass-through arguments). Success means the game was started or one is
// already running. `base_url_given` (--base-url, DUNMARROW_DOWNLOAD_URL) means
// that server alone; otherwise the build's fallback servers follow it.
// Downloads keep under `speed_limit_mbps` megabytes a second, when given.
Status run_console_flow(const std::filesystem::path& root, std::string_view base_url,
                        std::span<const std::string> game_args, bool base_url_given = true,
                        std::optional<double> speed_limit_mbps = std::nullopt);

// Prepares the console flow's inputs from the start-up options and the
// settings file, runs it, and reports an error on standard error (waiting for
// Enter when standard input is a terminal). Returns the exit code, 0 or 1.
int run_text_mode(const StartupOptions& options);

}  // namespace launcher::headless
