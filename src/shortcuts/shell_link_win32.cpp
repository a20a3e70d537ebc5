// Shortcuts on Windows: the player's Start Menu programs folder and desktop.
// Writing a .lnk file (IShellLinkW) is not part of this build yet; until it
// is, writing a shortcut fails honestly rather than pretending.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/win32.h"
#include "shortcuts/shell_link.h"

namespace launcher::shortcuts {

const std::string_view SHORTCUT_FILE_NAME = "DunMarrow.lnk";
const std::string_view MENU_NAME = "the Start Menu";

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::start_menu ? FOLDERID_Programs : FOLDERID_Desktop;
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    if (path != nullptr) CoTaskMemFree(path);
    return fail(win32::error_from(static_cast<DWORD>(HRESULT_CODE(result))).wrap(
        folder == KnownFolder::start_menu ? "the Start Menu folder is unknown" : "the desktop folder is unknown"));
  }
  std::filesystem::path found(path);
  CoTaskMemFree(path);
  return found;
}

// The icon is inside the executable, where shortcuts find it.
Status write_launcher_icon(const std::filesystem::path& /*target*/, std::span<const unsigned char> /*icon_png*/) {
  return {};
}

Status write_shortcut(const std::filesystem::path& /*shortcut*/, const std::filesystem::path& /*target*/,
                      std::span<const std::string> /*arguments*/) {
  return fail("shortcuts are not supported on this build yet");
}

}  // namespace launcher::shortcuts
