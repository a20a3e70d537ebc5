// The program entry: logger, command line, then the version or help text, the
// console flow, or the launcher window with the console flow as its fallback.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/file_logger.h"
#include "core/log.h"
#include "core/startup.h"
#include "core/unique_fd.h"
#include "gui/window.h"
#include "headless/console_flow.h"
#include "system/system.h"

namespace launcher::main {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher";

// The write result is dropped on purpose: a closed or full output changes neither the control flow
// nor the exit status.
void write_out(int fd, const std::string& text) { (void)write_all(fd, text); }

// Shared by both ways the window can fail: no default install root, or a window that reports an
// error. The log gets the whole chain of causes, the console only the outermost message. The text
// flow's result becomes the exit status, so a failed window alone does not make the run fail.
int text_mode_after_window_failure(const StartupOptions& options, const Error& error) {
  log::error(kTarget, "the launcher window could not open: {}", error.chain_text());
  system::attach_console(true);
  write_out(STDERR_FILENO,
            fmt::format("The launcher window couldn't open ({}). Continuing in text mode.\n\n", error.message()));
  return headless::run_text_mode(options);
}

// The logger is installed before the arguments are parsed, so everything after it can log. Returns
// 2 for a command line that does not parse, 0 for version, help and a window that ran, and
// otherwise whatever the text flow returns.
int run(int argc, char** argv) {
  EnvLookup env = process_environment();
  install_logger(log_mirror_requested(env));

  std::vector<std::string> args = process_arguments(argc, argv);
  Result<StartupOptions> parsed = parse_startup(args, env);
  if (!parsed) {
    system::attach_console(false);
    write_out(STDERR_FILENO, fmt::format("Dunmarrow launcher: {}\n{}\n", parsed.error().chain_text(), USAGE));
    return 2;
  }
  StartupOptions& options = *parsed;

  // Only the window case leaves the switch; the others return inside it, so they never depend on a
  // default install root being found.
  switch (startup_mode(options)) {
    case StartupMode::print_version:
      system::attach_console(false);
      write_out(STDOUT_FILENO, fmt::format("{}\n", LAUNCHER_VERSION));
      return 0;
    case StartupMode::print_help:
      system::attach_console(false);
      write_out(STDOUT_FILENO, fmt::format("Dunmarrow launcher v{}\n{}\n", LAUNCHER_VERSION, USAGE));
      return 0;
    case StartupMode::headless:
      system::attach_console(true);
      return headless::run_text_mode(options);
    case StartupMode::window:
      break;
  }

  Result<std::filesystem::path> root = default_install_root();
  if (!root) {
    // Shown before the fallback, so this failure appears in a box as well as on the console.
    system::show_error_box("DunMarrow launcher", root.error().chain_text());
    return text_mode_after_window_failure(options, root.error());
  }
  log::info(kTarget, "opening the launcher window (v{})", LAUNCHER_VERSION);
  // The launcher's own arguments (without the program) go along, to restart it with them.
  std::vector<std::string> launcher_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (Status shown = gui::run_launcher_window(options, *root, std::move(launcher_args)); !shown) {
    return text_mode_after_window_failure(options, shown.error());
  }
  return 0;
}

}  // namespace
}  // namespace launcher::main

int main(int argc, char** argv) { return launcher::main::run(argc, argv); }
