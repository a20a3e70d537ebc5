// The launcher window replaced by a script, for the Windows build under Wine
// until its window exists: linked with the program's own entry, it runs the
// engine exactly as the window starts it (the same options, the running
// executable, the launcher's own arguments) and writes what a player would
// see to standard error, one line each: "started EXE: [ARG] [ARG] …" with
// the running executable and its own arguments, "notice: …", "failure:
// TITLE: …", "fatal: …", and "closing" once the engine asks the window to
// close. With DUNMARROW_SCRIPT set to "accept-offer" or
// "accept-offer-desktop" it accepts the offer to install the launcher once
// the first check is over, when it does not run from the installed copy (as
// the window offers it), with the desktop box ticked for the second. It
// stays open, like a window, until the engine asks it to close or the file
// named by DUNMARROW_SCRIPT_CLOSE exists (the player closing it: "closed").
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/file_logger.h"
#include "core/win32.h"
#include "engine/engine.h"
#include "gui/window.h"

namespace launcher::gui {
namespace {

// One write per line: a successor writes to the same standard error.
void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool exists(const char* path) {
  std::error_code ec;
  return path != nullptr && std::filesystem::exists(path, ec);
}

}  // namespace

Status run_launcher_window(const StartupOptions& options, const std::filesystem::path& default_root,
                           std::vector<std::string> launcher_args) {
  const char* script_value = std::getenv("DUNMARROW_SCRIPT");
  const std::string_view script = script_value == nullptr ? "" : script_value;
  const bool accept_offer = script.starts_with("accept-offer");
  const char* close_file = std::getenv("DUNMARROW_SCRIPT_CLOSE");

  // The root and its log as the window takes them.
  std::filesystem::path root = options.install_dir.value_or(default_root);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (!ec) root = std::move(canonical);
  init_log(root);

  engine::EngineStart start;
  start.install_root = root;
  start.base_url = options.base_url;
  start.game_args = options.game_args;
  start.launcher_args = std::move(launcher_args);
  start.after_self_update = options.after_self_update;
  start.wait_for_lock = options.wait_for_lock;
  start.current_executable = engine::current_executable_path();
  std::string started = "started " + (start.current_executable ? win32::path_text(*start.current_executable) : "?") + ":";
  for (const std::string& arg : start.launcher_args) started += " [" + arg + "]";
  say(started);
  start.given_install_dir = options.install_dir;
  engine::Engine engine = engine::start_engine(std::move(start));

  std::optional<std::string> notice, fatal;
  std::optional<engine::Failure> failure;
  bool offer_accepted = false;
  for (;;) {
    const engine::EngineState state = engine.snapshot();
    if (state.notice && state.notice != notice) say("notice: " + *state.notice);
    notice = state.notice;
    if (state.failure && state.failure != failure) say("failure: " + state.failure->title + ": " + state.failure->details);
    failure = state.failure;
    if (state.fatal && state.fatal != fatal) say("fatal: " + *state.fatal);
    fatal = state.fatal;
    if (state.exit_requested) {
      say("closing");
      break;
    }
    if (exists(close_file)) {
      say("closed");
      break;
    }
    if (accept_offer && !offer_accepted && !state.task && !state.fatal && !state.running_installed) {
      engine.send(engine::command::InstallLauncher{.desktop = script == "accept-offer-desktop"});
      offer_accepted = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  engine.shutdown();
  return {};
}

}  // namespace launcher::gui
