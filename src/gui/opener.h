// Opening links and files from the window without holding up a frame: the
// desktop's opener can take seconds to say whether it failed.
#pragma once

#include <string>

namespace launcher::gui {

// Hands `target` (a web address, file or folder) to the desktop's opener on a
// short-lived thread of its own. A failure is logged at Warn ("could not
// open {target}") and otherwise ignored.
void open_in_background(std::string target);

}  // namespace launcher::gui
