// The launcher's own update and installation on the worker thread: replacing
// the running launcher with a newer release, and installing it into the root
// with its shortcuts. Both end by handing the instance lock to a successor
// and asking the window to close, or by taking the lock back when the
// successor does not start.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/build_config.h"
#include "core/log.h"
#include "engine/error_wording.h"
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

// Lets go of the instance lock and starts `program`: the successor can then
// take the lock at once. When it does not start, the lock is taken back (a
// failure of that is left to the next start) and the start's error returned.
Status hand_over(Shared& shared, WorkerContext& context, const std::filesystem::path& program,
                 const std::vector<std::string>& arguments, const std::function<void()>& before_relock = {}) {
  context.lock.reset();
  Result<pid_t> started = system::start_detached(program, arguments);
  if (started) return {};
  if (before_relock) before_relock();
  (void)take_instance_lock(shared, context);
  return fail(started.error());
}

void request_exit(Shared& shared) {
  shared.publish([](EngineState& s) { s.exit_requested = true; });
}

// Downloads launcher `version`, swaps it in and restarts into it. Returns
// the error that stopped it; on success the window is asked to close.
Status replace_and_restart(Shared& shared, WorkerContext& context, const manifest::BaseUrl& base,
                           const manifest::Artifact& artifact, const std::filesystem::path& executable,
                           std::uint32_t version) {
  EngineProgress progress(shared);
  Result<std::filesystem::path> downloaded = selfupdate::download_launcher(
      base, artifact, executable, progress, shared.config.transfer.retry, shared.config.transfer.timeouts);
  if (!downloaded) return fail(downloaded.error());

  shared.publish([](EngineState& s) {
    if (s.task) s.task->phase = TaskPhase::starting;
  });
  Result<std::filesystem::path> backup = selfupdate::replace_launcher(executable, *downloaded);
  if (!backup) return fail(backup.error());

  const std::vector<std::string> extra{std::string(selfupdate::AFTER_SELF_UPDATE), std::to_string(LAUNCHER_VERSION)};
  std::vector<std::string> arguments = selfupdate::relaunch_arguments(context.launcher_args, extra);
  Status started = hand_over(shared, context, executable, arguments, [&] {
    // The old launcher goes back under its name, so the next start is this
    // working one. A failure here is not reported: the start's error is what
    // the player needs to hear.
    std::error_code ignored;
    std::filesystem::rename(*backup, executable, ignored);
  });
  if (!started) return started;
  log::info(LOG_TARGET, "restarting into launcher v{}", version);
  request_exit(shared);
  return {};
}

}  // namespace

bool update_launcher_now(Shared& shared, WorkerContext& context, std::uint32_t version) {
  if (!context.current_executable || !context.base_url || !context.manifest) return false;
  if (version <= LAUNCHER_VERSION) return false;
  const manifest::Artifact* artifact = platform_launcher(*context.manifest);
  if (artifact == nullptr) return false;
  // Copies: a failed hand-over takes the lock again, which needs the context.
  const manifest::Artifact entry = *artifact;
  const std::filesystem::path executable = *context.current_executable;

  log::info(LOG_TARGET, "updating the launcher from v{} to v{}", LAUNCHER_VERSION, version);
  begin_task(shared, TaskKind::update_launcher, TaskPhase::downloading, fmt::format("v{}", version));
  Status updated = replace_and_restart(shared, context, *context.base_url, entry, executable, version);
  if (updated) return true;

  end_task(shared);
  log::warn(LOG_TARGET, "launcher update failed: {}", updated.error().chain_text());
  const std::string notice =
      updated.error().find_kind(ErrorKind::cancelled) != nullptr
          ? std::string("Launcher update paused. It continues next time you open the launcher.")
          : fmt::format("Couldn't update the launcher: {} You can keep playing; the new launcher is also on {}.",
                        explain_error(updated.error()), SITE_HOST);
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
  Result<shortcuts::InstalledLauncher> installed =
      shortcuts::install_launcher(context.root, *context.current_executable, desktop, context.launcher_icon);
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
