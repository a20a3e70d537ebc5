// The window of a build that has none yet (the Windows build, until its
// window arrives): the entry then runs the console flow in text mode.
#include "gui/window.h"

namespace launcher::gui {

Status run_launcher_window(const StartupOptions& /*options*/, const std::filesystem::path& /*default_root*/,
                           std::vector<std::string> /*launcher_args*/) {
  return fail("this build of the launcher has no window yet");
}

}  // namespace launcher::gui
