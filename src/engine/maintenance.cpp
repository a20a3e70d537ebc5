// Verify, Repair and Uninstall: the checks and clean-ups of an existing
// installation. The file work belongs to the install module.
#include <fmt/format.h>

#include "core/build_config.h"
#include "core/log.h"
#include "engine/progress.h"
#include "engine/worker.h"
#include "install/release.h"
#include "install/verify.h"

namespace launcher::engine {

namespace {

// EngineProgress::is_cancelled also turns true at shutdown, so a cancelled error need not come
// from the player. Callers end quietly on it and don't show a failure.
bool cancelled(const Error& error) { return error.find_kind(ErrorKind::cancelled) != nullptr; }

// Copies the version out of the published state; the disk is not looked at here. None means no
// installed version is recorded.
std::optional<std::string> installed_version(const Shared& shared) {
  return shared.read([](const EngineState& s) { return s.installed; });
}

// Ending the task and setting the report share one publication, so no state shows the task
// finished but its report still missing.
void publish_report(Shared& shared, install::VerifyReport report) {
  shared.publish([&](EngineState& s) {
    s.task.reset();
    s.verify_report = std::move(report);
  });
}

}  // namespace

void verify(Shared& shared, WorkerContext& context) {
  std::optional<std::string> version = installed_version(shared);
  // With nothing installed this returns before a task is opened, leaving the state untouched.
  if (!version) return;
  begin_task(shared, TaskKind::verify, TaskPhase::verifying, *version);
  EngineProgress progress(shared);
  Result<install::VerifyReport> report = install::verify_version(context.root, *version, progress);
  if (!report) {
    if (cancelled(report.error())) {
      end_task(shared);
    } else {
      report_failure(shared, "Couldn't check the game files", report.error(), command::Verify{});
    }
    return;
  }
  log::info(LOG_TARGET, "verified {}: {} files, problems {}", *version, report->file_count, report->problems.size());
  publish_report(shared, std::move(*report));
}

void repair(Shared& shared, WorkerContext& context) {
  if (game_is_running(shared, context.root)) {
    report_failure(shared, "Close DunMarrow first", Error("the game is running, so its files can't be replaced"),
                   std::nullopt);
    return;
  }
  // Has to come before begin_task: without a manifest in the context this runs a whole refresh,
  // which begins and ends a task of its own.
  std::optional<InstallPlan> plan = make_install_plan(shared, context);
  // Checked ahead of the plan, because a refresh that gave the root to a new launcher also yields
  // no plan, and that is not a failure to report.
  if (!may_work(shared, context)) return;
  if (!plan) {
    report_failure(shared, fmt::format("Repair needs {}", SITE_HOST), Error("can't download the game right now"),
                   command::Repair{});
    return;
  }
  const std::string version = plan->manifest->version;
  // An empty optional differs from every string, so a missing installation takes this branch too.
  // install() opens its own task and reports its own outcome.
  if (installed_version(shared) != version) {
    // An outdated or missing version is repaired by updating it.
    install(shared, context);
    return;
  }

  begin_task(shared, TaskKind::repair, TaskPhase::downloading, version);
  EngineProgress progress(shared);
  // Folds both steps into one Result: a failed reinstall skips the check, and either error reaches
  // the same handling below.
  Result<install::VerifyReport> report = [&]() -> Result<install::VerifyReport> {
    Status placed =
        install::reinstall_release(context.root, *plan->servers, *plan->manifest, progress, shared.config.transfer);
    if (!placed) return fail(placed.error());
    return install::verify_version(context.root, version, progress);
  }();
  // Runs before the result is examined, since a cancelled or failed reinstall may already have
  // changed files.
  refresh_installed(shared, context.root);

  if (!report) {
    if (cancelled(report.error())) {
      shared.publish([](EngineState& s) {
        s.task.reset();
        s.notice = "Repair paused. Press Repair again to continue.";
      });
    } else {
      report_failure(shared, "Couldn't repair DunMarrow", report.error(), command::Repair{});
    }
    return;
  }
  log::info(LOG_TARGET, "repaired {}; verified {} files, problems {}", version, report->file_count,
            report->problems.size());
  publish_report(shared, std::move(*report));
}

void uninstall(Shared& shared, WorkerContext& context) {
  if (game_is_running(shared, context.root)) {
    report_failure(shared, "Close DunMarrow first", Error("the game is running, so its files can't be removed"),
                   std::nullopt);
    return;
  }
  begin_task(shared, TaskKind::uninstall, TaskPhase::removing, std::nullopt);
  Status removed = install::remove_game_files(context.root);
  // Also done after a failed removal, which may have deleted part of the game. The old verify
  // report is dropped for the same reason.
  refresh_installed(shared, context.root);
  shared.publish([](EngineState& s) { s.verify_report.reset(); });
  if (!removed) {
    report_failure(shared, "Couldn't remove every game file", removed.error(), command::Uninstall{});
    return;
  }
  log::info(LOG_TARGET, "game files removed");
  end_task(shared);
}

}  // namespace launcher::engine
