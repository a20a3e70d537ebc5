// Refresh (what is current on the server, the patch notes, the launcher offer)
// and Install (bring the game to the current release).
#include <fmt/format.h>

#include <memory>

#include "core/build_config.h"
#include "core/log.h"
#include "download/download.h"
#include "engine/error_wording.h"
#include "engine/game_launch.h"
#include "engine/progress.h"
#include "engine/worker.h"
#include "install/layout.h"
#include "install/release.h"
#include "manifest/release_floor.h"
#include "news/news.h"

namespace launcher::engine {

namespace {

UpdateCheck unavailable_check(std::string reason, bool refused = false) {
  UpdateCheck check;
  check.kind = UpdateCheck::Kind::unavailable;
  check.reason = std::move(reason);
  check.refused = refused;
  return check;
}

// Whether the server answered and the launcher turned down what it sent, as
// against a server it could not reach (or that failed to answer).
bool is_refused_release_data(const Error& error) {
  return error.kind() == ErrorKind::plain || error.kind() == ErrorKind::stale;
}

// Null when the manifest lists nothing for this platform. The result points into `m`, so it must
// not outlive that manifest.
const manifest::Artifact* platform_archive(const manifest::Manifest& m) {
  auto it = m.platforms.find(std::string(manifest::CURRENT_PLATFORM));
  return it == m.platforms.end() ? nullptr : &it->second;
}

// Folds a read error into "no pointer", for callers that carry on without one.
std::optional<install::Pointer> read_pointer(const std::filesystem::path& root) {
  Result<install::Pointer> pointer = install::read_pointer(root);
  if (!pointer) return std::nullopt;
  return std::move(*pointer);
}

// Fetches the manifest and then the patch notes; publishes the update check
// at once and returns the patch notes' status for the caller to publish.
// The patch notes come from the server that gave the manifest.
NewsStatus check_for_updates(Shared& shared, WorkerContext& context, const manifest::Servers& servers) {
  const bool keyed = !shared.config.release_keys.empty();
  Result<manifest::ServedManifest> fetched =
      manifest::fetch_manifest(servers, shared.config.fetch, shared.config.release_keys);
  if (fetched) {
    // A replayed or expired release is refused like a bad manifest: nothing
    // of it is downloaded and no launcher update starts from it.
    if (Status fresh = manifest::accept_manifest(context.root, fetched->manifest, keyed, shared.config.clock());
        !fresh)
      fetched = std::unexpected(fresh.error());
  }
  if (!fetched) {
    log::warn(LOG_TARGET, "manifest unavailable: {}", fetched.error().chain_text());
    context.manifest.reset();
    shared.publish([&](EngineState& s) {
      s.update_check = unavailable_check(explain_error(fetched.error()), is_refused_release_data(fetched.error()));
    });
    return NewsStatus{NewsStatus::Kind::unavailable, nullptr};
  }

  const manifest::BaseUrl server = std::move(fetched->server);
  const manifest::Manifest& m = context.manifest.emplace(std::move(fetched->manifest));
  log::info(LOG_TARGET, "manifest: game {} ({}), launcher v{}", m.version, m.date, m.launcher);
  const manifest::Artifact* archive = platform_archive(m);
  UpdateCheck check;
  check.kind = UpdateCheck::Kind::available;
  check.version = m.version;
  check.release_date = m.date;
  check.download_size = archive != nullptr ? archive->size : 0;
  shared.publish([&](EngineState& s) { s.update_check = std::move(check); });

  Result<std::optional<news::News>> notes = news::fetch_news(server, shared.config.fetch, keyed ? &m : nullptr);
  if (!notes) {
    log::warn(LOG_TARGET, "news unavailable: {}", notes.error().chain_text());
    return NewsStatus{NewsStatus::Kind::unavailable, nullptr};
  }
  if (!*notes) return NewsStatus{NewsStatus::Kind::none, nullptr};
  return NewsStatus{NewsStatus::Kind::loaded, std::make_shared<const news::News>(std::move(**notes))};
}

// What to do about a launcher newer than this one, once the manifest is known.
void offer_launcher(Shared& shared, WorkerContext& context) {
  // Reads the manifest unchecked, so callers must make sure that it is set.
  const std::uint32_t newest = context.manifest->launcher;
  if (newest <= LAUNCHER_VERSION) {
    shared.publish([](EngineState& s) { s.newer_launcher.reset(); });
    return;
  }
  const bool restarted = context.after_self_update.has_value();
  const bool file_listed = context.manifest->launchers.contains(std::string(manifest::CURRENT_PLATFORM));
  // The order matters: update_launcher_now is tried only once the executable is known, this run
  // isn't already the result of a self-update, and the manifest lists a launcher for this
  // platform. If it returns false, control falls through and the newer version is merely
  // announced.
  if (context.current_executable && !restarted && file_listed && update_launcher_now(shared, context, newest)) return;

  log::warn(LOG_TARGET, "launcher v{} is available; not self-updating (restarted: {})", newest, restarted);
  shared.publish([&](EngineState& s) {
    s.newer_launcher = newest;
    // A restart by a self-update that still is not the newest must not loop:
    // the player is sent to the site instead.
    if (restarted) {
      s.notice = fmt::format(
          "The launcher updated itself but still isn't the newest. Download the latest launcher from {}.", SITE_HOST);
    }
  });
}

}  // namespace

void clean_up(WorkerContext& context) {
  // Versions that games are running from are passed to the pruning along with the pointer, so it
  // can take them into account. A failed pruning is only logged, and the stale partial downloads
  // are still dealt with.
  std::vector<std::filesystem::path> running = system::find_running_games(context.root);
  std::vector<std::string> running_versions = running_version_folders(context.root, running);
  if (Status pruned = install::prune_versions(context.root, read_pointer(context.root).value_or(install::Pointer{}),
                                              running_versions);
      !pruned) {
    log::warn(LOG_TARGET, "cleanup postponed: {}", pruned.error().chain_text());
  }
  // Without a manifest no partial download is known to be current, so none is kept.
  const std::filesystem::path downloads = context.root / "downloads";
  std::vector<std::filesystem::path> keep;
  if (context.manifest) {
    if (const manifest::Artifact* archive = platform_archive(*context.manifest)) {
      keep.push_back(download::partial_path(downloads, *archive));
    }
  }
  download::remove_stale_partials(downloads, keep);
}

void refresh(Shared& shared, WorkerContext& context) {
  begin_task(shared, TaskKind::checking, TaskPhase::none, std::nullopt);
  refresh_installed(shared, context.root);

  if (!context.base_url) {
    const std::string reason = context.base_url.error().chain_text();
    shared.publish([&](EngineState& s) {
      s.update_check = unavailable_check(reason);
      s.news = NewsStatus{NewsStatus::Kind::unavailable, nullptr};
    });
    end_task(shared);
    return;
  }

  NewsStatus news = check_for_updates(shared, context, *context.servers);
  shared.publish([&](EngineState& s) { s.news = std::move(news); });
  clean_up(context);
  end_task(shared);
  if (context.manifest) offer_launcher(shared, context);
}

std::optional<InstallPlan> make_install_plan(Shared& shared, WorkerContext& context) {
  if (!context.manifest) refresh(shared, context);
  // That refresh may have handed the root to a new launcher.
  if (!may_work(shared, context)) return std::nullopt;
  if (!context.servers || !context.manifest) return std::nullopt;
  const manifest::Artifact* archive = platform_archive(*context.manifest);
  if (archive == nullptr) return std::nullopt;
  return InstallPlan{&*context.manifest, &*context.servers, archive};
}

void install(Shared& shared, WorkerContext& context) {
  std::optional<InstallPlan> plan = make_install_plan(shared, context);
  if (!may_work(shared, context)) return;
  if (!plan) {
    std::string why = shared.read([](const EngineState& s) {
      return s.update_check.kind == UpdateCheck::Kind::unavailable ? s.update_check.reason : std::string("no manifest");
    });
    report_failure(shared, "Can't download DunMarrow right now", Error(std::move(why)), command::Install{});
    return;
  }
  const std::string& version = plan->manifest->version;
  std::optional<std::string> installed = install::version_in_use(context.root, read_pointer(context.root));
  if (installed == version) {
    refresh_installed(shared, context.root);
    return;
  }

  begin_task(shared, installed ? TaskKind::update : TaskKind::install, TaskPhase::downloading, version);
  EngineProgress progress(shared);
  Result<install::Pointer> done = install::install_release(context.root, *plan->servers, *plan->manifest, installed,
                                                           progress, shared.config.transfer);
  if (done) {
    log::info(LOG_TARGET, "installed Dunmarrow {}", version);
    manifest::record_installed_release(context.root, *plan->manifest);
  }
  end_task(shared);
  refresh_installed(shared, context.root);

  if (done) {
    clean_up(context);
    return;
  }
  if (done.error().find_kind(ErrorKind::cancelled) != nullptr) {
    log::info(LOG_TARGET, "download paused");
    const std::string notice =
        fmt::format("Download paused. Press {} to continue where it stopped.", installed ? "Update" : "Install");
    shared.publish([&](EngineState& s) { s.notice = notice; });
    return;
  }
  std::string title = installed ? fmt::format("Couldn't update to DunMarrow {}", version)
                                : fmt::format("Couldn't install DunMarrow {}", version);
  report_failure(shared, std::move(title), done.error(), command::Install{});
}

}  // namespace launcher::engine
