/*
 * Turns the start-up options into a game folder and arguments, then makes one pass over that
 * folder. The folder is created and resolved first, because the log, the lock and each later step
 * work on the resolved path. The update step reports through an outcome object as well as a
 * status, so an installation that fails still tells the clean-up which release is current.
 * Clean-up comes before the launch and uses what the update learned. Errors travel up as a status,
 * and the outermost function prints the one that ends the run and turns it into the exit code.
 */
#include "headless/console_flow.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "core/build_config.h"
#include "core/file_logger.h"
#include "core/log.h"
#include "core/speed_limit.h"
#include "core/utf8.h"
#include "delta/update.h"
#include "download/download.h"
#include "engine/game_launch.h"
#include "engine/instance_lock.h"
#include "headless/console.h"
#include "headless/console_progress.h"
#include "install/layout.h"
#include "install/release.h"
#include "manifest/endpoints.h"
#include "manifest/manifest.h"
#include "manifest/rate_limit.h"
#include "manifest/release_floor.h"
#include "manifest/servers.h"
#include "manifest/signature.h"
#include "settings/game_options.h"
#include "settings/settings.h"
#include "system/system.h"

namespace launcher::headless {

namespace {

constexpr std::string_view kTarget = "launcher::headless";

// Adds no line feed of its own, so each caller ends its text with one. The flush makes a message
// show before the slow step that follows it.
template <class... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print(stderr, f, std::forward<Args>(args)...);
  std::fflush(stderr);
}

// What the update step learned: the manifest when it could be fetched (its
// archive's partial file is the one worth keeping), and the pointer after a
// successful installation.
struct UpdateOutcome {
  // Set once the manifest is accepted, so it is present even when the installation after it fails.
  std::optional<manifest::Manifest> manifest;
  // Stays empty when the version in use is already the manifest's.
  std::optional<install::Pointer> installed;
};

Status update(const std::filesystem::path& root, std::string_view base_url, bool base_url_given,
              const std::optional<std::string>& in_use, UpdateOutcome& outcome) {
  Result<manifest::Servers> servers = manifest::choose_servers(base_url, base_url_given);
  if (!servers) return fail(servers.error());
  say("Checking for Dunmarrow updates…\n");
  Result<manifest::ServedManifest> fetched = manifest::fetch_manifest(*servers);
  if (!fetched) return fail(fetched.error());
  const bool keyed = !manifest::build_release_keys().empty();
  // Comes before the manifest is stored in the outcome: a refused one leaves it empty, and the
  // clean-up of partial files is then skipped.
  if (Status fresh = manifest::accept_manifest(root, fetched->manifest, keyed, std::chrono::system_clock::now());
      !fresh)
    return fail(fresh.error());
  // The fetched manifest is moved from here, so everything below must read it through this
  // reference into the outcome.
  const manifest::Manifest& m = outcome.manifest.emplace(std::move(fetched->manifest));
  if (m.launcher > LAUNCHER_VERSION) {
    say("A newer launcher is available at https://{}/ — download it when convenient.\n", SITE_HOST);
  }
  // Compares for equality, not order: with 1.4 in use, a manifest naming either 1.5 or 1.3 goes on
  // to the installation.
  if (in_use && *in_use == m.version) return {};

  ConsoleProgress progress(m.version);
  install::TransferOptions transfer;
  transfer.chunks = delta::chunk_updates();
  Result<install::Pointer> installed = install::install_release(root, *servers, m, in_use, progress, transfer);
  if (!installed) return fail(installed.error());
  // Reached only after a successful installation, so a failed one is not recorded.
  manifest::record_installed_release(root, m);
  outcome.installed = std::move(*installed);
  say("Dunmarrow {} is ready. Restart any running game to use this version.\n", m.version);
  return {};
}

// Drops partial downloads of releases that are no longer current. Only done
// when the manifest is known: offline, every partial file may still be the
// current release's and is kept for the next run to resume.
void remove_old_partials(const std::filesystem::path& root, const std::optional<manifest::Manifest>& m) {
  if (!m) return;
  std::filesystem::path downloads = root / "downloads";
  // Stays empty when the manifest has no archive for this platform; no partial file is then named
  // as one to keep.
  std::vector<std::filesystem::path> keep;
  auto artifact = m->platforms.find(std::string(manifest::CURRENT_PLATFORM));
  if (artifact != m->platforms.end()) keep.push_back(download::partial_path(downloads, artifact->second));
  download::remove_stale_partials(downloads, keep);
}

}  // namespace

Status run_console_flow(const std::filesystem::path& game_folder, std::string_view base_url,
                        std::span<const std::string> game_args, bool base_url_given,
                        std::optional<double> speed_limit_mbps) {
  // An empty folder name would put the game into whatever folder the
  // launcher happens to be started from.
  if (game_folder.empty()) return fail("the install folder is empty");
  std::error_code ec;
  // Creates the game folder along with its subfolder, and accepts both when they exist. It has to
  // run before canonical, which fails on a path that does not exist.
  std::filesystem::create_directories(game_folder / "versions", ec);
  if (ec) return fail(Error::from_error_code(ec));
  std::filesystem::path root = std::filesystem::canonical(game_folder, ec);
  if (ec) return fail(Error::from_error_code(ec));

  init_log(root);
  log::info(kTarget, "headless launcher v{} in {}; {}", LAUNCHER_VERSION, path_text(root),
            manifest::trusted_keys_text(manifest::build_release_keys()));
  // Set before the update, where the downloading happens.
  manifest::limit_downloads(speed_limit_mbps);

  // Taken before the pointer is read and held in this local until the function returns, so it
  // spans the update, the clean-up and the launch.
  Result<engine::InstanceLock> lock = engine::acquire_console_lock(root);
  if (!lock) return fail(lock.error());

  std::optional<install::Pointer> pointer;
  // A pointer that cannot be read is no error here; it stays empty and the flow goes on to the
  // update.
  if (Result<install::Pointer> read = install::read_pointer(root)) pointer = std::move(*read);
  std::optional<std::string> in_use = install::version_in_use(root, pointer);

  UpdateOutcome outcome;
  if (Status updated = update(root, base_url, base_url_given, in_use, outcome); !updated) {
    log::warn(kTarget, "update failed: {}", updated.error().chain_text());
    // Nothing was fetched: the player frees room or picks another folder
    // rather than playing on without knowing the update never came.
    if (const Error* no_room = updated.error().find_kind(ErrorKind::no_room)) return fail(*no_room);
    // With no version to fall back on, the update's error becomes the cause, so the printed chain
    // still names it.
    if (!in_use) {
      return fail(Error("cannot update and no installed game is available").with_cause(updated.error()));
    }
    say("\nUpdate unavailable: {}. Launching installed Dunmarrow {}.\n", updated.error().chain_text(), *in_use);
  } else if (outcome.installed) {
    pointer = outcome.installed;
  }

  // Looked up after the update, which can take long enough for a game to be started or closed
  // meanwhile.
  std::vector<std::filesystem::path> running = system::find_running_games(root);
  std::vector<std::string> running_versions = engine::running_version_folders(root, running);
  // A failure here is only reported, since leftover versions do not stop the game from starting.
  if (Status pruned = install::prune_versions(root, pointer.value_or(install::Pointer{}), running_versions); !pruned) {
    say("Old-version cleanup postponed: {}\n", pruned.error().chain_text());
  }
  remove_old_partials(root, outcome.manifest);

  if (!running.empty()) {
    say("Dunmarrow is already running. Close it and reopen the launcher to play the current version.\n");
    return {};
  }

  // Asked again because the update may have replaced the pointer: with 1.4 in use before and 1.5
  // just installed, the earlier answer would be out of date.
  std::optional<std::string> version = install::version_in_use(root, pointer);
  if (!version) return fail("no usable installed version");
  Result<engine::LaunchedGame> launched = engine::launch_with_fallback(root, *pointer, *version, game_args);
  if (!launched) return fail(launched.error());
  // The game runs on its own from here; the launcher does not wait for it.
  return {};
}

int run_text_mode(const StartupOptions& options) {
  // The lambda lets each step return its error early while the reporting stays in one place below.
  Status result = [&]() -> Status {
    // Filled only when no folder was given in the options, which is also the only case where the
    // choice of game folder below can reach it.
    std::optional<std::filesystem::path> default_root;
    std::filesystem::path settings_root;
    if (options.install_dir) {
      settings_root = *options.install_dir;
    } else {
      Result<std::filesystem::path> root = default_install_root();
      if (!root) return fail(root.error());
      default_root = *root;
      settings_root = *root;
    }
    settings::Settings loaded = settings::load_settings(settings::settings_path(settings_root));
    Result<std::vector<std::string>> args = settings::game_arguments(loaded.game_options, options.game_args);
    if (!args) return fail(args.error());
    // The option wins over the settings file, and that over the default. The settings may
    // therefore name a game folder other than the one they were read from.
    std::filesystem::path game_folder = options.install_dir  ? *options.install_dir
                                        : loaded.install_dir ? *loaded.install_dir
                                                             : *default_root;
    return run_console_flow(game_folder, options.base_url, *args, options.base_url_given,
                            speed_limit_for_run(options.limit_rate, loaded.download_limit_mbps));
  }();
  if (result) return 0;

  say("Dunmarrow launcher: {}\n", result.error().chain_text());
  if (stdin_is_terminal()) {
    say("Press Enter to close.\n");
    read_one_line();
  }
  return 1;
}

}  // namespace launcher::headless
