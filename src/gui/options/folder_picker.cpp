#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "gui/options/settings_panel.h"
#include "system/system.h"

namespace launcher::gui {

void FolderPicker::start(std::function<void()> wake) {
  if (running()) return;
  std::promise<std::optional<std::filesystem::path>> promise;
  answer_ = promise.get_future();
  try {
    // Detached: a dialog still open when the window closes must not hold
    // the window up; its answer then goes nowhere.
    std::thread([promise = std::move(promise), wake = std::move(wake)]() mutable {
      promise.set_value(system::pick_folder(FOLDER_PICKER_TITLE));
      if (wake) wake();
    }).detach();
  } catch (const std::system_error& e) {
    log::error("dunmarrow_launcher::gui", "cannot start the folder picker's thread: {}", e.what());
    std::abort();
  }
}

std::optional<std::optional<std::filesystem::path>> FolderPicker::poll() {
  if (!running() || answer_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  try {
    return answer_.get();
  } catch (const std::future_error&) {
    // The thread ended without an answer: as if cancelled, so "Browse…" works again.
    return std::optional<std::filesystem::path>();
  }
}

}  // namespace launcher::gui
