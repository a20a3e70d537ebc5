#include "gui/opener.h"

#include <system_error>
#include <thread>

#include "core/log.h"
#include "system/system.h"

namespace launcher::gui {

void open_in_background(std::string target) {
  try {
    std::thread([target] { (void)system::open_path(target); }).detach();
  } catch (const std::system_error& e) {
    log::warn("dunmarrow_launcher::gui", "could not open {}: {}", target, e.what());
  }
}

}  // namespace launcher::gui
