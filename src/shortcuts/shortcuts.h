// Installing the launcher into the install root and giving it shortcuts in
// the player's own menu and, on request, on the desktop. Nothing here needs
// administrator rights. The engine runs these on its worker thread and hands
// over to the installed copy afterwards.
//
// Thread-safety: every function may be called from any thread; none keeps
// state between calls.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace launcher::shortcuts {

struct InstalledLauncher {
  std::filesystem::path executable;
  std::vector<std::filesystem::path> shortcuts;  // the menu's first
};

// Copies the running launcher `running` into `root` as the installed launcher
// (system::installed_launcher) through root/".launcher-new", unless it already
// is that file, then writes its shortcuts. `icon_png` is the launcher's
// 256-pixel icon, placed where the shortcuts can show it. Errors: the folder's
// own error when `root` cannot be created; "copying the launcher" and
// "placing the launcher" with the system's error as cause (a placed copy and a
// left-over temporary copy stay where they are); "creating shortcuts" around
// the error of create_shortcuts. The shortcuts start the launcher with
// `arguments`.
Result<InstalledLauncher> install_launcher(const std::filesystem::path& root, const std::filesystem::path& running,
                                           bool desktop, std::span<const unsigned char> icon_png,
                                           std::span<const std::string> arguments = {});

// Writes the menu shortcut and, with `desktop`, the desktop shortcut to
// `target`, replacing earlier ones; returns the files written, the menu's
// first. Errors: "writing the launcher icon", "finding the Start Menu",
// "writing the Start Menu shortcut", "finding the desktop", "writing the
// desktop shortcut", each around its cause. A desktop failure leaves the menu
// shortcut written. Both shortcuts start `target` with `arguments`.
Result<std::vector<std::filesystem::path>> create_shortcuts(const std::filesystem::path& target, bool desktop,
                                                            std::span<const unsigned char> icon_png,
                                                            std::span<const std::string> arguments = {});

}  // namespace launcher::shortcuts
