#include "selfupdate/selfupdate.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/utf8.h"
#include "system/system.h"

namespace launcher::selfupdate {
namespace {

constexpr std::string_view LOG = "launcher::selfupdate";

// The name as text; bytes that are not UTF-8 are kept as they are, which is
// all that prefix matching and log lines need.
std::string name_text(const std::filesystem::path& path) { return path_text(path.filename()); }

// Deletes `path` if it is not a folder: a backup is always a file, so a folder
// under a backup's name is left alone and counts as not deletable.
Status remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (std::filesystem::is_directory(status)) return fail(Error::from_errno(EISDIR));
  if (!std::filesystem::remove(path, ec) && ec) return fail(Error::from_error_code(ec));
  return {};
}

// Whether `entry` is a backup name launcher_backup_path gives for the
// executable named `name`: name + ".old", or that + "-" and a process id. The
// launcher may run from the player's Downloads folder, where other files
// may begin the same way.
bool is_backup_name(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(".old")) return false;
  entry.remove_prefix(4);
  if (entry.empty()) return true;
  if (!entry.starts_with('-')) return false;
  entry.remove_prefix(1);
  return !entry.empty() && std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool exists_at_all(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

Result<std::filesystem::path> download_launcher(const manifest::Servers& servers, const manifest::Artifact& artifact,
                                                const std::filesystem::path& executable, ProgressReporter& reporter,
                                                const download::RetryPolicy& retry,
                                                const manifest::FetchTimeouts& timeouts) {
  if (!executable.has_parent_path()) return fail("launcher has no folder");
  std::filesystem::path partial = download::partial_path(executable.parent_path(), artifact);
  if (Status done = download::download_from_servers(servers, partial, artifact, reporter, retry, timeouts); !done) {
    return fail(done.error());
  }
  return partial;
}

Result<std::filesystem::path> launcher_backup_path(const std::filesystem::path& executable) {
  std::string name = name_text(executable);
  if (name.empty()) return fail("launcher path has no file name");
  std::filesystem::path folder = executable.parent_path();
  std::filesystem::path backup = folder / (name + ".old");
  // A backup still in use (or anything else under its name that will not go)
  // must not block the update: this process's id makes a name nobody else holds.
  if (!remove_file(backup) && exists_at_all(backup)) backup = folder / fmt::format("{}.old-{}", name, system::process_id());
  return backup;
}

Result<std::filesystem::path> replace_launcher(const std::filesystem::path& executable,
                                               const std::filesystem::path& new_file,
                                               std::optional<std::filesystem::path>* stranded_at) {
  Result<std::filesystem::path> backup = launcher_backup_path(executable);
  if (!backup) return fail(backup.error());
  // A downloaded file has no execute permission; the successor could never
  // start without it. Done first, while nothing has changed yet.
  if (Status runnable = system::make_executable(new_file); !runnable) {
    return fail(runnable.error().wrap("placing the new launcher"));
  }
  // The running file gets its backup name, and the new file takes the
  // running file's name; undone, the backup goes back under that name.
  Result<bool> linked = system::set_running_aside(executable, *backup);
  if (!linked) return fail(linked.error().wrap("moving the running launcher aside"));
  if (Status placed = replace_file(new_file, executable); !placed) {
    std::error_code ignored;
    if (*linked) {
      // The executable never left its name: the second name alone goes.
      std::filesystem::remove(*backup, ignored);
    } else if (Status back = replace_file(*backup, executable); !back) {
      log::warn(LOG, "the previous launcher could not be put back at {}: {}; it is at {}", path_text(executable),
                back.error().chain_text(), path_text(*backup));
      if (stranded_at != nullptr) *stranded_at = *backup;
    }
    return fail(placed.error().wrap("placing the new launcher"));
  }
  log::info(LOG, "launcher replaced; backup at {}", path_text(*backup));
  return *backup;
}

std::vector<std::string> relaunch_arguments(std::span<const std::string> own, std::span<const std::string> extra) {
  std::vector<std::string> kept;
  std::span<const std::string> tail;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string& arg = own[i];
    if (arg == WAIT_FOR_LOCK) continue;
    if (arg == AFTER_SELF_UPDATE) {
      ++i;  // its value goes with it
      continue;
    }
    if (arg == "--") {
      tail = own.subspan(i);
      break;
    }
    kept.push_back(arg);
  }
  kept.insert(kept.end(), extra.begin(), extra.end());
  kept.insert(kept.end(), tail.begin(), tail.end());
  return kept;
}

int clean_old_launchers(const std::filesystem::path& executable, const CleanupLimits& limits) {
  std::string name = name_text(executable);
  if (name.empty() || !executable.has_parent_path()) return 0;
  const std::filesystem::path folder = executable.parent_path();
  int passes = 0;
  while (passes < limits.passes) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) break;
    ++passes;
    bool failed = false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) {
        failed = true;
        break;
      }
      std::string entry = name_text(it->path());
      if (!is_backup_name(entry, name)) continue;
      if (remove_file(it->path())) {
        log::info(LOG, "removed {}", entry);
      } else {
        failed = true;
      }
    }
    if (!failed || passes == limits.passes) break;
    std::this_thread::sleep_for(limits.pause);
  }
  return passes;
}

void remove_old_launchers(const std::filesystem::path& executable, const CleanupLimits& limits,
                          std::function<bool()> predecessor_ended) noexcept {
  // Detached: the old launcher may still be exiting while its backup is in
  // use, and the process must be free to end before the retries are over.
  std::thread([executable, limits, predecessor_ended = std::move(predecessor_ended)] {
    if (predecessor_ended) {
      const auto deadline = std::chrono::steady_clock::now() + limits.predecessor_wait;
      while (!predecessor_ended()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          log::info(LOG, "the launcher before this one still runs; its backups stay for the next start");
          return;
        }
        std::this_thread::sleep_for(limits.pause);
      }
    }
    (void)clean_old_launchers(executable, limits);
  }).detach();
}

}  // namespace launcher::selfupdate
