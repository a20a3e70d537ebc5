// The launcher's own update and installation on the worker thread: replacing
// the running launcher with a newer release, and installing it into the root
// with its shortcuts. Both end by handing the instance lock to a successor
// and asking the window to close once it holds the lock, or by taking the
// lock back when the successor does not start or does not take over.
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/utf8.h"
#include "engine/error_wording.h"
#include "engine/instance_lock.h"
#include "engine/monitor.h"
#include "engine/progress.h"
#include "engine/worker.h"
#include "selfupdate/selfupdate.h"
#include "shortcuts/shortcuts.h"
#include "system/system.h"

namespace launcher::engine {

namespace {

const manifest::Artifact* platform_launcher(const manifest::Manifest& m) {
  auto it = m.launchers.find(std::string(manifest::CURRENT_PLATFORM));
  return it == m.launchers.end() ? nullptr : &it->second;
}

// Whether some launcher now holds the root's instance lock. Trying it is the
// only way to tell on every system: a lock taken here is let go at once, and
// a successor that tried at that moment tries again.
bool lock_taken_elsewhere(const std::filesystem::path& root) {
  Result<InstanceLock> probe = InstanceLock::open(root);
  if (!probe) return false;
  Result<bool> acquired = probe->try_acquire();
  return acquired && !*acquired;
}

// A successor has taken over once it holds the instance lock; until then
// this launcher stays. One that ends first (a missing library, a bad build, a
// crash) or that has not taken the lock within the wait has failed.
Status await_takeover(Shared& shared, const std::filesystem::path& root, system::Successor& successor) {
  const auto deadline = std::chrono::steady_clock::now() + shared.config.takeover_wait;
  for (;;) {
    Result<std::optional<system::GameExit>> ended = successor.try_wait();
    if (ended && *ended) {
      return fail(fmt::format("the new launcher closed before it took over ({})", exit_status_text(**ended)));
    }
    if (lock_taken_elsewhere(root)) return {};
    if (shared.shutting_down.load()) return fail("the launcher was closed before the new one took over");
    if (std::chrono::steady_clock::now() >= deadline) return fail("the new launcher did not take over in time");
    std::this_thread::sleep_for(shared.config.takeover_poll);
  }
}

// Takes the instance lock back after a hand-over that did not happen. Without
// it this launcher must not work on the root any more: the player is told.
void take_lock_back(Shared& shared, WorkerContext& context) {
  Status locked = take_instance_lock(shared, context);
  if (locked) return;
  log::error(LOG_TARGET, "{}", locked.error().chain_text());
  shared.publish([&](EngineState& s) {
    s.task.reset();
    s.fatal = locked.error().chain_text();
  });
}

// Lets go of the instance lock, starts `program` and stays until it has
// taken the lock. When it does not start or does not take over, it is ended,
// `undo` puts the files back, the lock is taken back and the error returned.
Status hand_over(Shared& shared, WorkerContext& context, const std::filesystem::path& program,
                 const std::vector<std::string>& arguments, const std::function<void()>& undo = {}) {
  context.lock.reset();
  Result<system::Successor> started = system::start_detached(program, arguments);
  Status taken = started ? await_takeover(shared, context.root, *started) : fail(started.error());
  if (taken) return {};
  if (started) started->end();
  if (undo) undo();
  take_lock_back(shared, context);
  return taken;
}

void request_exit(Shared& shared) {
  shared.publish([](EngineState& s) { s.exit_requested = true; });
}

// Puts the previous launcher back over `executable` after a hand-over that
// did not happen, from the file held open since the swap when there is one.
// A failure is logged naming the backup, and the backup is returned: the
// previous launcher is there.
std::optional<std::filesystem::path> put_back(Result<system::KeptLauncher>& kept, const std::filesystem::path& backup,
                                              const std::filesystem::path& executable) {
  Status back = kept ? kept->put_back(executable) : replace_file(backup, executable);
  if (back) return std::nullopt;
  log::warn(LOG_TARGET, "the previous launcher could not be put back at {}: {}; it is at {}", path_text(executable),
            back.error().chain_text(), path_text(backup));
  return backup;
}

// Downloads launcher `version`, swaps it in and restarts into it. Returns
// the error that stopped it; on success the window is asked to close. When
// the previous launcher could not be put back under its name, `stranded_at`
// says where it is.
Status replace_and_restart(Shared& shared, WorkerContext& context, const manifest::Servers& servers,
                           const manifest::Artifact& artifact, const std::filesystem::path& executable,
                           std::uint32_t version, std::optional<std::filesystem::path>& stranded_at) {
  EngineProgress progress(shared);
  Result<std::filesystem::path> downloaded = selfupdate::download_launcher(
      servers, artifact, executable, progress, shared.config.transfer.retry, shared.config.transfer.timeouts);
  if (!downloaded) return fail(downloaded.error());

  shared.publish([](EngineState& s) {
    if (s.task) s.task->phase = TaskPhase::starting;
  });
  Result<std::filesystem::path> backup = selfupdate::replace_launcher(executable, *downloaded, &stranded_at);
  if (!backup) return fail(backup.error());
  // Held open until the successor has taken over: one that clears the
  // backups before it fails (any launcher before this one did so at start)
  // must not take away the file to roll back to.
  Result<system::KeptLauncher> kept = system::KeptLauncher::keep(*backup);
  if (!kept) log::warn(LOG_TARGET, "the previous launcher at {} is not held: {}", path_text(*backup), kept.error().chain_text());

  const std::vector<std::string> extra{std::string(selfupdate::AFTER_SELF_UPDATE), std::to_string(LAUNCHER_VERSION)};
  std::vector<std::string> arguments = selfupdate::relaunch_arguments(context.launcher_args, extra);
  Status started = hand_over(shared, context, executable, arguments, [&] {
    // The old launcher goes back under its name in one step, so the next
    // start is this working one.
    stranded_at = put_back(kept, *backup, executable);
  });
  if (!started) {
    // The same file would fail the same way: not again in this run.
    context.refused_launchers.insert(artifact.sha256);
    return started;
  }
  log::info(LOG_TARGET, "restarting into launcher v{}", version);
  request_exit(shared);
  return {};
}

}  // namespace

bool update_launcher_now(Shared& shared, WorkerContext& context, std::uint32_t version) {
  if (!context.current_executable || !context.servers || !context.manifest) return false;
  if (version <= LAUNCHER_VERSION) return false;
  const manifest::Artifact* artifact = platform_launcher(*context.manifest);
  if (artifact == nullptr) return false;
  if (context.refused_launchers.contains(artifact->sha256)) {
    log::info(LOG_TARGET, "launcher v{} did not take over earlier; not trying it again", version);
    return false;
  }
  // Copies: a failed hand-over takes the lock again, which needs the context.
  const manifest::Artifact entry = *artifact;
  const std::filesystem::path executable = *context.current_executable;

  log::info(LOG_TARGET, "updating the launcher from v{} to v{}", LAUNCHER_VERSION, version);
  begin_task(shared, TaskKind::update_launcher, TaskPhase::downloading, fmt::format("v{}", version));
  std::optional<std::filesystem::path> stranded_at;
  Status updated = replace_and_restart(shared, context, *context.servers, entry, executable, version, stranded_at);
  if (updated) return true;

  end_task(shared);
  log::warn(LOG_TARGET, "launcher update failed: {}", updated.error().chain_text());
  std::string notice;
  if (updated.error().find_kind(ErrorKind::cancelled) != nullptr) {
    notice = "Launcher update paused. It continues next time you open the launcher.";
  } else if (stranded_at) {
    // The next start would not find this launcher: the player hears where it is.
    notice = fmt::format(
        "Couldn't update the launcher: {} The previous launcher couldn't be put back and is now {}. Rename it to {} "
        "to keep using it, or download the latest launcher from {}.",
        explain_launcher_error(updated.error()), path_text(*stranded_at), path_text(executable.filename()), SITE_HOST);
  } else {
    notice = fmt::format("Couldn't update the launcher: {} You can keep playing; the new launcher is also on {}.",
                         explain_launcher_error(updated.error()), SITE_HOST);
  }
  shared.publish([&](EngineState& s) {
    s.newer_launcher = version;
    s.notice = notice;
  });
  return true;
}

void update_launcher(Shared& shared, WorkerContext& context) {
  if (!context.manifest) return;
  (void)update_launcher_now(shared, context, context.manifest->launcher);
}

void install_launcher(Shared& shared, WorkerContext& context, bool desktop) {
  if (!context.current_executable) return;
  begin_task(shared, TaskKind::install_launcher, TaskPhase::installing, std::nullopt);
  Result<shortcuts::InstalledLauncher> installed = shortcuts::install_launcher(
      context.root, *context.current_executable, desktop, context.launcher_icon, context.shortcut_args);
  if (!installed) {
    report_failure(shared, "Couldn't install the launcher", installed.error(), std::nullopt);
    return;
  }
  const std::vector<std::string> extra{std::string(selfupdate::WAIT_FOR_LOCK)};
  Status started =
      hand_over(shared, context, installed->executable, selfupdate::relaunch_arguments(context.launcher_args, extra));
  if (!started) {
    report_failure(shared, "Couldn't start the installed launcher", started.error(), std::nullopt);
    return;
  }
  request_exit(shared);
}

}  // namespace launcher::engine
