// The "game-monitor" thread: watches the game this engine started (promotion
// to Running, exit, early crash) and notices games started elsewhere.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/shared.h"
#include "system/system.h"

namespace launcher::engine {

// "exit code: {}" (decimal below 2^31, else 0x and lower-case hexadecimal),
// or "killed by signal {} ({})" with the signal's number and name. Each
// platform words it (exit_status_posix.cpp, exit_status_win32.cpp): Windows
// has no signals but names the well-known NTSTATUS codes.
std::string exit_status_text(const system::GameExit& exit);

void run_monitor(std::shared_ptr<Shared> shared, std::filesystem::path root);

// Sleeps `duration` in pieces no longer than the configured slice; false when
// the engine began shutting down meanwhile.
bool sleep_unless_stopping(const Shared& shared, std::chrono::nanoseconds duration);

}  // namespace launcher::engine
