// The launcher window as the program entry sees it. A build without a window
// gives the same call, which always fails, so the entry falls back to text
// mode.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/startup.h"

namespace launcher::gui {

// The launcher window from start-up: opens it, runs it until it closes and
// shuts the engine down. Errors only when the window cannot open.
Status run_launcher_window(const StartupOptions& options, const std::filesystem::path& default_root,
                           std::vector<std::string> launcher_args);

}  // namespace launcher::gui
