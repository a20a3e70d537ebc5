// The block the window and the engine's threads share, and the worker-side
// ways of publishing into it. Owned jointly (shared_ptr) by the Engine and
// every engine thread, so it lives until the last of them lets go.
//
// Locking: three mutexes, each guarding the members listed under it. No code
// holds two of them at once, and the repaint callback is always called after
// the state lock has been released.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "settings/game_options.h"
#include "system/system.h"

namespace launcher::engine {

inline constexpr std::string_view LOG_TARGET = "launcher::engine";

// The game this engine started and is watching.
struct GameSlot {
  system::GameProcess process;
  std::chrono::steady_clock::time_point started;
};

struct Engine::Shared {
  Shared(std::function<void()> repaint, const EngineConfig& config, EngineState initial,
         settings::GameOptions options, bool close_on_launch);

  // ---- Constant after construction ----
  const std::function<void()> repaint_callback;
  const EngineConfig config;

  // ---- Atomic flags (sequentially consistent; polled, never waited on) ----
  // Pause requested. Set by the window; cleared by the worker before each
  // command; read by the progress reporter.
  std::atomic<bool> cancel{false};
  // The engine is stopping. Set by shutdown and by dropping the Engine; every loop reads it.
  std::atomic<bool> shutting_down{false};
  // Close the launcher once the game runs. Written by the window, read by the monitor.
  std::atomic<bool> close_on_launch;
  // Each thread sets its flag as its very last step, so shutdown knows whom it can join.
  std::atomic<bool> worker_ended{false};
  std::atomic<bool> monitor_ended{false};
  std::atomic<bool> status_ended{false};

  // ---- Guarded by state_mutex ----
  // Written by the worker (everything but what follows), the status thread
  // (players), the monitor (game_status, failure, exit_requested) and the
  // window (dismissing notice and failure). Read by everyone through snapshots.
  mutable std::mutex state_mutex;
  EngineState state;

  // ---- Guarded by options_mutex ----
  // Replaced by the window when the player saves options; read by the worker for Play.
  std::mutex options_mutex;
  settings::GameOptions game_options;

  // ---- Guarded by game_mutex ----
  // Filled by the worker once per successful start; read and cleared by the monitor.
  std::mutex game_mutex;
  std::optional<GameSlot> game;

  EngineState snapshot() const {
    std::lock_guard lock(state_mutex);
    return state;
  }

  // Runs `read` on the state under its lock and returns what it returns.
  template <class F>
  auto read(F&& read) const {
    std::lock_guard lock(state_mutex);
    return std::forward<F>(read)(std::as_const(state));
  }

  // Changes the state under its lock, counts the change, then repaints.
  template <class F>
  void publish(F&& change) {
    {
      std::lock_guard lock(state_mutex);
      std::forward<F>(change)(state);
      ++state.generation;
    }
    repaint();
  }

  // As publish, but only when `change` returns true; otherwise nothing is
  // counted and nothing repainted.
  template <class F>
  bool publish_if(F&& change) {
    {
      std::lock_guard lock(state_mutex);
      if (!std::forward<F>(change)(state)) return false;
      ++state.generation;
    }
    repaint();
    return true;
  }

  void repaint() const {
    if (repaint_callback) repaint_callback();
  }
};

using Shared = Engine::Shared;

// Opens a task: clears the failure, and the notice unless it is a check.
void begin_task(Shared& shared, TaskKind kind, TaskPhase phase, std::optional<std::string> version);
void end_task(Shared& shared);
// Logs "{title}: {chain}" at Error and turns the error into the failure the
// player sees; the task ends.
void report_failure(Shared& shared, std::string title, const Error& error, std::optional<Command> retry);
// Re-reads the pointer into `installed` and `previous`.
void refresh_installed(Shared& shared, const std::filesystem::path& root);

}  // namespace launcher::engine
