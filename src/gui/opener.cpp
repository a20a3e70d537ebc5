/*
 * Runs the desktop's opener on a detached thread, so the caller returns at once; a failed opening
 * and a thread that cannot be started both end as a warning in the log.
 */
#include "gui/opener.h"

#include <system_error>
#include <thread>

#include "core/log.h"
#include "system/system.h"

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

}  // namespace

void open_in_background(std::string target) {
  try {
    std::thread([target] {
      // "could not open {target}", for the player's log.
      if (Status opened = system::open_path(target); !opened) log::warn(kTarget, "{}", opened.error().chain_text());
    }).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "could not open {}: {}", target, e.what());
  }
}

}  // namespace launcher::gui
