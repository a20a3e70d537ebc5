// Engine start, the window's calls, and shutdown.
#include "engine/engine.h"

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/startup.h"
#include "core/utf8.h"
#include "engine/channel.h"
#include "engine/monitor.h"
#include "engine/shared.h"
#include "engine/status_poller.h"
#include "engine/threads.h"
#include "engine/worker.h"
#include "system/system.h"

namespace launcher::engine {

struct Engine::Parts {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<CommandChannel> channel;
  std::thread worker;
  std::thread monitor;
  std::thread status;  // not started with a refused base URL

  // Tells every thread to stop and lets go of the channel; nobody waits.
  void signal_stop() {
    shared->shutting_down = true;
    shared->cancel = true;
    channel->send(command::Shutdown{});
  }
};

namespace {

// Whether `running` is the launcher installed in `root`.
bool is_installed_launcher(const std::optional<std::filesystem::path>& running, const std::filesystem::path& root) {
  return running && system::same_file(*running, system::installed_launcher(root));
}

void join_or_detach(std::thread& thread, const std::atomic<bool>& ended) {
  if (!thread.joinable()) return;
  if (ended.load()) {
    thread.join();
  } else {
    thread.detach();
  }
}

// A folder's path with links resolved where they exist, for comparing.
std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec) path = std::filesystem::absolute(folder, ec);
  path = path.lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

// The shortcuts of a launcher installed from this run name the install
// folder it was given, unless a start without arguments finds it anyway.
std::vector<std::string> shortcut_arguments(const std::optional<std::filesystem::path>& given) {
  if (!given) return {};
  std::filesystem::path folder = resolved(*given);
  Result<std::filesystem::path> standard = default_install_root();
  if (standard && resolved(*standard) == folder) return {};
  return {std::string(INSTALL_DIR_OPTION), path_text(folder)};
}

}  // namespace

std::optional<std::filesystem::path> current_executable_path() { return system::current_executable(); }

Engine::~Engine() {
  if (!parts_) return;
  parts_->signal_stop();
  parts_->channel->close_sender();
  for (std::thread* t : {&parts_->worker, &parts_->monitor, &parts_->status}) {
    if (t->joinable()) t->detach();
  }
}

Engine::Engine(Engine&&) noexcept = default;

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    Engine dropped(std::move(*this));
    parts_ = std::move(other.parts_);
  }
  return *this;
}

void Engine::send(Command command) {
  log::info(LOG_TARGET, "command {}", command_text(command));
  if (parts_) parts_->channel->send(std::move(command));
}

EngineState Engine::snapshot() const { return parts_ ? parts_->shared->snapshot() : EngineState{}; }

void Engine::dismiss_notice() {
  if (parts_) parts_->shared->publish([](EngineState& s) { s.notice.reset(); });
}

void Engine::dismiss_failure() {
  if (parts_) parts_->shared->publish([](EngineState& s) { s.failure.reset(); });
}

void Engine::set_game_options(settings::GameOptions options) {
  if (!parts_) return;
  std::lock_guard lock(parts_->shared->options_mutex);
  parts_->shared->game_options = std::move(options);
}

void Engine::request_cancel() {
  if (parts_) parts_->shared->cancel = true;
}

void Engine::set_close_on_launch(bool close) {
  if (parts_) parts_->shared->close_on_launch = close;
}

void Engine::shutdown(std::chrono::milliseconds timeout) {
  if (!parts_) return;
  Parts& p = *parts_;
  p.signal_stop();
  const Shared& shared = *p.shared;
  auto ended = [](const std::thread& thread, const std::atomic<bool>& flag) {
    return !thread.joinable() || flag.load();
  };
  auto wait_until = [](std::chrono::steady_clock::time_point deadline, const auto& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Only the worker's work is worth waiting for. The monitor and the status
  // thread notice the stop within their poll intervals (a request in flight
  // is abandoned); a moment is all they get, so a silent server never holds
  // the window up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  wait_until(deadline, [&] { return ended(p.worker, shared.worker_ended); });
  wait_until(std::min(deadline, std::chrono::steady_clock::now() + shared.config.helper_stop_wait),
             [&] { return ended(p.monitor, shared.monitor_ended) && ended(p.status, shared.status_ended); });
  join_or_detach(p.worker, shared.worker_ended);
  join_or_detach(p.monitor, shared.monitor_ended);
  join_or_detach(p.status, shared.status_ended);
  p.channel->close_sender();
}

Engine start_engine(EngineStart start) {
  EngineState initial;
  initial.install_root = start.install_root;
  initial.running_installed = is_installed_launcher(start.current_executable, start.install_root);

  auto parts = std::make_unique<Engine::Parts>();
  parts->shared = std::make_shared<Shared>(std::move(start.repaint), start.config, std::move(initial),
                                           std::move(start.game_options), start.close_on_launch);
  parts->channel = std::make_shared<CommandChannel>();

  WorkerContext context;
  context.root = start.install_root;
  context.base_url_text = start.base_url;
  context.base_url = manifest::validate_base_url(start.base_url);
  if (context.base_url) {
    if (Result<manifest::Servers> servers = manifest::choose_servers(start.base_url, start.base_url_given)) {
      context.servers = std::move(*servers);
    }
  }
  context.game_args = std::move(start.game_args);
  context.launcher_args = std::move(start.launcher_args);
  context.current_executable = std::move(start.current_executable);
  context.launcher_icon = std::move(start.launcher_icon);
  context.shortcut_args = shortcut_arguments(start.given_install_dir);
  context.after_self_update = start.after_self_update;
  context.wait_for_lock = start.wait_for_lock;
  const bool handed_over = context.after_self_update.has_value() || context.wait_for_lock;
  if (handed_over) {
    // Asked now, while the launcher before this one still waits for it.
    context.predecessor_ended =
        start.predecessor_ended ? std::move(start.predecessor_ended) : system::watch_starter();
  }

  if (context.base_url) {
    parts->status =
        start_named_thread("status", "spawning the status thread",
                           [shared = parts->shared, base = *context.base_url] { run_status_poller(shared, base); });
  }
  parts->monitor = start_named_thread("game-monitor", "spawning the monitor thread",
                                      [shared = parts->shared, root = context.root] { run_monitor(shared, root); });
  // Backups a self-update left beside this launcher go in the background;
  // the old launcher may still be closing. A launcher started by a hand-over
  // leaves them to its worker, for once it holds the lock: the launcher
  // before it needs its backup should this one fail to take over.
  if (context.current_executable && !handed_over) {
    selfupdate::remove_old_launchers(*context.current_executable, parts->shared->config.backup_cleanup);
  }
  parts->worker =
      start_named_thread("launcher-worker", "spawning the worker thread",
                         [shared = parts->shared, channel = parts->channel, context = std::move(context)]() mutable {
                           run_worker(std::move(shared), std::move(channel), std::move(context));
                         });

  Engine engine;
  engine.parts_ = std::move(parts);
  return engine;
}

}  // namespace launcher::engine
