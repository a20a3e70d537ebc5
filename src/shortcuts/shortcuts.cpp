#include "shortcuts/shortcuts.h"

#include <system_error>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/utf8.h"
#include "shortcuts/shell_link.h"
#include "system/system.h"

namespace launcher::shortcuts {
namespace {

constexpr std::string_view LOG = "launcher::shortcuts";
// The install is reported where the engine's own work is.
constexpr std::string_view ENGINE_LOG = "launcher::engine";

// Copies the running launcher to `temporary`, runnable and flushed to disk, so
// that renaming it over the installed launcher never leaves a broken file.
Status copy_launcher(const std::filesystem::path& running, const std::filesystem::path& temporary) {
  std::error_code ec;
  // Removed first: a stale copy may be read-only or still running.
  std::filesystem::remove(temporary, ec);
  std::filesystem::copy_file(running, temporary, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (Status runnable = system::make_executable(temporary); !runnable) return runnable;
  return flush_file(temporary);
}

}  // namespace

Result<InstalledLauncher> install_launcher(const std::filesystem::path& root, const std::filesystem::path& running,
                                           bool desktop, std::span<const unsigned char> icon_png,
                                           std::span<const std::string> arguments) {
  InstalledLauncher installed{.executable = system::installed_launcher(root), .shortcuts = {}};
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(Error::from_error_code(ec));

  // Installing again from the installed copy only rewrites the shortcuts.
  if (!system::same_file(running, installed.executable)) {
    const std::filesystem::path temporary = root / ".launcher-new";
    if (Status copied = copy_launcher(running, temporary); !copied) {
      return fail(copied.error().wrap("copying the launcher"));
    }
    // The temporary copy stays on failure; the next attempt replaces it.
    if (Status placed = replace_file(temporary, installed.executable); !placed) {
      return fail(placed.error().wrap("placing the launcher"));
    }
  }

  Result<std::vector<std::filesystem::path>> written =
      create_shortcuts(installed.executable, desktop, icon_png, arguments);
  if (!written) return fail(written.error().wrap("creating shortcuts"));
  installed.shortcuts = std::move(*written);
  log::info(ENGINE_LOG, "launcher installed at {} ({} shortcut files)", path_text(installed.executable),
            installed.shortcuts.size());
  return installed;
}

Result<std::vector<std::filesystem::path>> create_shortcuts(const std::filesystem::path& target, bool desktop,
                                                            std::span<const unsigned char> icon_png,
                                                            std::span<const std::string> arguments) {
  if (Status icon = write_launcher_icon(target, icon_png); !icon) {
    return fail(icon.error().wrap("writing the launcher icon"));
  }
  std::vector<std::filesystem::path> written;
  auto write_in = [&](KnownFolder folder, std::string_view finding, std::string_view writing) -> Status {
    Result<std::filesystem::path> place = known_folder(folder);
    if (!place) return fail(place.error().wrap(std::string(finding)));
    std::filesystem::path shortcut = *place / SHORTCUT_FILE_NAME;
    if (Status done = write_shortcut(shortcut, target, arguments); !done)
      return fail(done.error().wrap(std::string(writing)));
    written.push_back(std::move(shortcut));
    return {};
  };
  // A desktop failure leaves the menu shortcut in place: nothing is rolled back.
  if (Status menu = write_in(KnownFolder::start_menu, "finding the Start Menu", "writing the Start Menu shortcut");
      !menu) {
    return fail(menu.error());
  }
  if (desktop) {
    if (Status on_desktop = write_in(KnownFolder::desktop, "finding the desktop", "writing the desktop shortcut");
        !on_desktop) {
      return fail(on_desktop.error());
    }
  }
  for (const std::filesystem::path& shortcut : written) log::info(LOG, "created shortcut {}", path_text(shortcut));
  return written;
}

}  // namespace launcher::shortcuts
