// The worker thread ("launcher-worker"): its private context and the commands
// it carries out, one at a time. Everything here runs on the worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/channel.h"
#include "engine/instance_lock.h"
#include "engine/shared.h"
#include "manifest/endpoints.h"
#include "manifest/manifest.h"
#include "manifest/servers.h"

namespace launcher::engine {

struct WorkerContext {
  std::optional<InstanceLock> lock;                          // held for the worker's whole life
  std::filesystem::path root;                                // as the window gave it
  std::string base_url_text;                                 // as the window gave it
  Result<manifest::BaseUrl> base_url = fail("no base URL");  // validated, or why it was refused
  // Where manifests and downloads come from: set exactly when base_url is valid.
  std::optional<manifest::Servers> servers;
  std::vector<std::string> game_args;
  std::vector<std::string> launcher_args;  // for restarting the launcher
  std::optional<std::filesystem::path> current_executable;
  std::vector<unsigned char> launcher_icon;  // for the shortcuts of an installed launcher
  std::vector<std::string> shortcut_args;    // what those shortcuts start it with
  std::optional<std::uint32_t> after_self_update;
  bool wait_for_lock = false;
  std::function<bool()> predecessor_ended;  // set when started by a hand-over
  std::optional<manifest::Manifest> manifest;  // the last one read, forgotten when a refresh fails
  // Digests of launcher files that were put in place and did not take over:
  // never tried again in this run.
  std::set<std::string> refused_launchers;
};

// Whether the worker may still work on the root: it holds the instance lock
// and nobody asked the launcher to close (a hand-over, close-on-launch).
bool may_work(const Shared& shared, const WorkerContext& context);

// The thread's whole life: lock, refresh, then commands until told to stop.
void run_worker(std::shared_ptr<Shared> shared, std::shared_ptr<CommandChannel> channel, WorkerContext context);

// Takes the instance lock into the context, waiting as long as a launcher
// started by a hand-over may have to.
Status take_instance_lock(Shared& shared, WorkerContext& context);

// ---- Commands (one file each concern) ----

// refresh.cpp
void refresh(Shared& shared, WorkerContext& context);
void install(Shared& shared, WorkerContext& context);

// The current release and this platform's archive, when a manifest is cached
// (refreshing first when none is) and the base URL is usable. None when that
// refresh handed the root to a new launcher (may_work is then false).
struct InstallPlan {
  const manifest::Manifest* manifest = nullptr;  // the worker's cached one
  const manifest::Servers* servers = nullptr;
  const manifest::Artifact* archive = nullptr;
};
std::optional<InstallPlan> make_install_plan(Shared& shared, WorkerContext& context);

// Prunes old versions and drops partial downloads that can no longer be resumed.
void clean_up(WorkerContext& context);

// play.cpp
void play(Shared& shared, WorkerContext& context, const std::optional<std::string>& version);
// Whether a game runs: one under root/versions, or the child this engine watches.
bool game_is_running(Shared& shared, const std::filesystem::path& root);

// maintenance.cpp
void verify(Shared& shared, WorkerContext& context);
void repair(Shared& shared, WorkerContext& context);
void uninstall(Shared& shared, WorkerContext& context);

// launcher_offer.cpp: the launcher's own update and installation.
// The manifest announces launcher `version`, newer than this one: true when a
// self-update was tried for it (its outcome is published either way).
bool update_launcher_now(Shared& shared, WorkerContext& context, std::uint32_t version);
// UpdateLauncher: the self-update, when the cached manifest offers one.
void update_launcher(Shared& shared, WorkerContext& context);
// InstallLauncher: installs the running launcher into the root and hands over to it.
void install_launcher(Shared& shared, WorkerContext& context, bool desktop);

}  // namespace launcher::engine
