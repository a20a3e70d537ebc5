// The engine: the launcher's slow work (update checks, downloads, installs,
// starting and watching the game, verify / repair / uninstall, the launcher's
// own update and installation) done on its own threads for the window.
//
// The window reaches the engine only through this header:
//   send              queue a command; commands run one at a time, in order,
//                     to their end, on the thread "launcher-worker";
//   snapshot          a copy of the published state, taken under its lock;
//   dismiss_notice / dismiss_failure, set_game_options,
//   request_cancel    pause the running download or check at its next poll;
//   set_close_on_launch, shutdown.
// Every call is thread-safe and returns at once except shutdown, which waits
// at most its time-out. The engine asks the window to repaint (the callback
// given at start) after every published change, never while holding a lock.
//
// Threads: "launcher-worker" (commands), "game-monitor" (the started game and
// games started elsewhere), "status" (players online, only with a valid base
// URL), and a short-lived detached clean-up of old launcher backups.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/state.h"
#include "delta/update.h"
#include "install/release.h"
#include "manifest/endpoints.h"
#include "selfupdate/selfupdate.h"
#include "settings/game_options.h"

namespace launcher::engine {

// Every wait the engine makes, with the values players get. Tests shorten
// them here instead of waiting for the real ones.
struct EngineConfig {
  std::chrono::milliseconds lock_wait{4000};            // for the instance lock at start
  std::chrono::milliseconds lock_wait_handover{20000};  // with --wait-for-lock or --after-self-update
  std::chrono::milliseconds lock_retry{100};
  // How long a launcher this one hands over to may take to hold the instance
  // lock, and how often that is looked at; past the wait it is ended.
  std::chrono::milliseconds takeover_wait{10000};
  std::chrono::milliseconds takeover_poll{50};
  std::chrono::milliseconds progress_throttle{100};
  std::chrono::milliseconds speed_sample{500};
  std::chrono::milliseconds monitor_poll{250};
  std::chrono::milliseconds process_scan{2000};
  std::chrono::milliseconds promote_after{3000};  // Starting becomes Running
  std::chrono::milliseconds crash_window{20000};  // a non-zero exit before this is a crash
  std::chrono::milliseconds status_interval{60000};
  std::chrono::milliseconds sleep_slice{100};  // longest sleep before checking for shutdown
  // What shutdown gives the monitor and status threads once the worker has
  // ended; they notice the stop within their poll intervals.
  std::chrono::milliseconds helper_stop_wait{1000};
  // game downloads: retry pauses, time-outs and updates by chunks where this build has them
  install::TransferOptions transfer{{}, {}, delta::chunk_updates()};
  manifest::FetchTimeouts fetch;             // manifest, patch notes and player count
  selfupdate::CleanupLimits backup_cleanup;  // removing old launcher backups at start
  // One of them must sign the manifest; none (a build without release keys)
  // takes unsigned manifests.
  std::vector<manifest::PublicKey> release_keys = manifest::build_release_keys();
  // The time a signed manifest's expiry is held against; tests move it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

struct EngineStart {
  std::function<void()> repaint;  // called from engine threads
  std::filesystem::path install_root;
  std::string base_url;  // as given; the engine validates it and reports a refusal itself
  // Given with --base-url or DUNMARROW_DOWNLOAD_URL: that server alone, no fallback.
  bool base_url_given = false;
  bool close_on_launch = true;
  settings::GameOptions game_options;
  std::vector<std::string> game_args;      // pass-through arguments for the game
  std::vector<std::string> launcher_args;  // the launcher's own arguments, for restarting it
  std::optional<std::uint32_t> after_self_update;
  bool wait_for_lock = false;
  // Whether the launcher that started this one by a hand-over has ended; the
  // default start asks the system about this process's starter.
  std::function<bool()> predecessor_ended;
  // The running launcher; the default start reads it from the system. None
  // turns off self-update, the launcher install and the backup clean-up.
  std::optional<std::filesystem::path> current_executable;
  // The install folder given on the command line or in the environment, as
  // given. Unless it is the default one, a launcher installed from this run
  // is started with it from its shortcuts: the folder is stored nowhere else.
  std::optional<std::filesystem::path> given_install_dir;
  // The launcher's 256-pixel PNG icon, placed beside the installed launcher
  // for its shortcuts.
  std::vector<unsigned char> launcher_icon;
  EngineConfig config;
};

// The running executable's resolved path, none when it cannot be found.
std::optional<std::filesystem::path> current_executable_path();

class Engine {
 public:
  // Dropping an engine without shutdown signals its threads and detaches them.
  ~Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void send(Command command);
  EngineState snapshot() const;
  void dismiss_notice();
  void dismiss_failure();
  void set_game_options(settings::GameOptions options);
  void request_cancel();
  void set_close_on_launch(bool close);
  // Stops the engine's threads and waits up to `timeout` for the worker (the
  // monitor and status threads get at most a moment more), joining those that
  // ended; a thread still busy with work that cannot be interrupted (an
  // extraction) is left to finish on its own. Afterwards every command is
  // dropped; snapshot still works.
  void shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  struct Shared;  // the block the window and the engine's threads share (engine/shared.h)

 private:
  friend Engine start_engine(EngineStart start);
  Engine() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Starts the engine's threads; the worker takes the instance lock, refreshes
// once and then waits for commands. Aborts the program when a thread cannot
// be created.
Engine start_engine(EngineStart start);

}  // namespace launcher::engine
