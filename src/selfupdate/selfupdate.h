// The launcher replacing its own executable with a newer release: download
// beside the running file, swap the files keeping a backup, build the
// successor's arguments, and clear old backups in the background. The engine
// strings these together on its worker thread; starting the successor is
// system::start_detached.
//
// Thread-safety: every function may be called from any thread; none keeps
// state between calls. remove_old_launchers returns at once and works on a
// detached thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "download/download.h"
#include "manifest/endpoints.h"
#include "manifest/manifest.h"

namespace launcher::selfupdate {

// The argument telling a successor which launcher version updated it, so it
// does not update itself again in a loop.
inline constexpr std::string_view AFTER_SELF_UPDATE = "--after-self-update";
// The argument asking a successor to wait for the instance lock while its
// predecessor closes.
inline constexpr std::string_view WAIT_FOR_LOCK = "--wait-for-lock";

// Downloads the launcher `artifact` into its partial file beside `executable`
// (resuming and verifying like every download, from the first of `servers`
// that delivers it) and returns that file's path.
// Errors: "launcher has no folder"; a URL that does not resolve; the
// download's own error, a cancellation included, unchanged.
Result<std::filesystem::path> download_launcher(const manifest::Servers& servers, const manifest::Artifact& artifact,
                                                const std::filesystem::path& executable, ProgressReporter& reporter,
                                                const download::RetryPolicy& retry = {},
                                                const manifest::FetchTimeouts& timeouts = {});

// Where the running `executable` goes aside: its name + ".old" in its folder,
// after deleting an earlier backup of that name; when that backup cannot be
// deleted, its name + ".old-" + this process's id. Error: "launcher path has
// no file name".
Result<std::filesystem::path> launcher_backup_path(const std::filesystem::path& executable);

// Makes `new_file` runnable, keeps `executable` under its backup path and
// puts `new_file` under the executable's name; returns the backup path, which
// moved back over the executable undoes the swap. Where the system lets the
// running file keep a second name (POSIX) the executable's name never stands
// empty; on Windows it does between two renames, one right after the other.
// Errors: "launcher path has no file name"; "moving the running launcher
// aside" (nothing changed); "placing the new launcher" (the executable is put
// back from the backup when it can be), each with the system's error as cause.
// When the executable cannot be put back, a warning names the backup, and
// `stranded_at` (when given) is set to it: the previous launcher is there and
// perhaps nothing is under the executable's name.
Result<std::filesystem::path> replace_launcher(const std::filesystem::path& executable,
                                               const std::filesystem::path& new_file,
                                               std::optional<std::filesystem::path>* stranded_at = nullptr);

// The successor's arguments: `own` without "--wait-for-lock" and without
// "--after-self-update" and its value, then `extra`, then everything from a
// "--" on, unchanged.
std::vector<std::string> relaunch_arguments(std::span<const std::string> own, std::span<const std::string> extra);

// How hard the clean-up of old backups tries before leaving them for the
// next start.
struct CleanupLimits {
  int passes = 10;
  std::chrono::milliseconds pause{500};
  // How long a clean-up that waits for the launcher before this one looks,
  // every `pause`, for it to end.
  std::chrono::milliseconds predecessor_wait{std::chrono::minutes(2)};
};

// One clean-up run on the calling thread: deletes every file in the
// executable's folder named as a backup of it (its name + ".old", or that +
// "-" and a process id), leaving every other name alone,
// logging "removed {}" for each, and repeats after a pause while any could not
// be deleted, at most `limits.passes` times. Returns the passes made (0 when
// the executable has no folder or name, or the folder cannot be listed).
int clean_old_launchers(const std::filesystem::path& executable, const CleanupLimits& limits = {});

// clean_old_launchers on a detached thread that never keeps the process
// alive; returns at once. A thread that cannot be created ends the process.
// With `predecessor_ended`, the thread first waits for it to say so: a
// launcher started by a hand-over leaves the backups alone while the
// launcher before it may still need one to roll back. Still running after
// `limits.predecessor_wait`, it leaves them for the next start.
void remove_old_launchers(const std::filesystem::path& executable, const CleanupLimits& limits = {},
                          std::function<bool()> predecessor_ended = {}) noexcept;

}  // namespace launcher::selfupdate
