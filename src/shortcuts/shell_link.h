// The desktop shell's side of shortcuts: where the player's menu and desktop
// are, and the shortcut files themselves. Every platform layer
// (shell_link_posix.cpp, shell_link_win32.cpp) must give:
//   SHORTCUT_FILE_NAME  the shortcut's file name in either folder.
//   MENU_NAME           the menu that gets the shortcut, as the player calls it in a sentence.
//   known_folder        the folder's path; it need not exist yet. Errors: the reason it
//                       cannot be known (here "HOME is not set").
//   write_launcher_icon puts the launcher's icon where its shortcuts look for it (a no-op
//                       where the icon is inside the executable); the system's error.
//   write_shortcut      a shortcut file at `shortcut` that starts `target` with `arguments`
//                       (each passed as one argument) in its own folder, replacing any
//                       earlier one and creating the shortcut's folder when missing; the
//                       system's error, or why `target` or an argument cannot be written in one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher::shortcuts {

// Linux: a freedesktop.org Desktop Entry, "dunmarrow-launcher.desktop", in
// "the applications menu". Windows: "DunMarrow.lnk" in "the Start menu".
extern const std::string_view SHORTCUT_FILE_NAME;
extern const std::string_view MENU_NAME;
inline constexpr std::string_view SHORTCUT_DESCRIPTION = "Install, update and play DunMarrow";

enum class KnownFolder : std::uint8_t {
  start_menu,  // the player's own application menu
  desktop,
};

Result<std::filesystem::path> known_folder(KnownFolder folder);

Status write_launcher_icon(const std::filesystem::path& target, std::span<const unsigned char> icon_png);

Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::span<const std::string> arguments = {});

}  // namespace launcher::shortcuts
