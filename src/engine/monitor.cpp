#include "engine/monitor.h"

#include <fmt/format.h>

#include <cstring>
#include <thread>

#include "core/log.h"
#include "engine/game_launch.h"

namespace launcher::engine {

namespace {

constexpr std::size_t CRASH_OUTPUT_BYTES = 4000;

// What one look at the watched child found, gathered under the game lock and
// acted upon after it is released.
struct ChildLook {
  bool alive = false;
  bool promote = false;                     // alive long enough to count as running
  std::optional<std::string> crash_status;  // ended with an error soon after starting
};

ChildLook look_at_child(Shared& shared) {
  ChildLook look;
  std::lock_guard lock(shared.game_mutex);
  if (!shared.game) return look;
  GameSlot& slot = *shared.game;
  const auto ran = std::chrono::steady_clock::now() - slot.started;
  Result<std::optional<system::GameExit>> waited = slot.process.try_wait();
  if (!waited) {
    shared.game.reset();
    return look;
  }
  if (!*waited) {
    look.alive = true;
    look.promote = ran >= shared.config.promote_after;
    return look;
  }
  const system::GameExit& exit = **waited;
  const std::string status = exit_status_text(exit);
  log::info(LOG_TARGET, "game exited: {}", status);
  const bool failed = exit.signal != 0 || exit.code != 0;
  if (failed && ran < shared.config.crash_window) look.crash_status = status;
  shared.game.reset();
  return look;
}

// Starting becomes Running, closing the launcher when the player asked for
// that. Called under the state lock.
void mark_running(EngineState& s, bool close) {
  log::info(LOG_TARGET, "game is running{}", close ? "; closing the launcher" : "");
  s.game_status = GameStatus::running;
  if (close) s.exit_requested = true;
}

void promote(Shared& shared) {
  const bool close = shared.close_on_launch.load();
  shared.publish_if([&](EngineState& s) {
    if (s.game_status != GameStatus::starting) return false;
    mark_running(s, close);
    return true;
  });
}

bool watching_a_child(Shared& shared) {
  std::lock_guard lock(shared.game_mutex);
  return shared.game.has_value();
}

void report_crash(Shared& shared, const std::filesystem::path& root, const std::string& status) {
  std::string tail = system::read_file_tail(root / "game-output.log", CRASH_OUTPUT_BYTES);
  Failure failure = make_failure("DunMarrow closed right after starting",
                                 "The game stopped with an error. The details below (and game-output.log) may say why.",
                                 fmt::format("{}\n\ngame-output.log:\n{}", status, tail), command::Play{});
  shared.publish([&](EngineState& s) {
    s.game_status = GameStatus::idle;
    s.failure = std::move(failure);
  });
}

// While the worker is starting a game, the status is the worker's to set:
// a scan that saw the new process first would otherwise show it Running
// before it was ever Starting.
bool starting_a_game(const EngineState& s) { return s.task && s.task->kind == TaskKind::start; }

void scan_processes(Shared& shared, const std::filesystem::path& root, bool child_alive) {
  if (child_alive) {
    shared.publish_if([](EngineState& s) {
      if (s.game_status != GameStatus::idle || starting_a_game(s)) return false;
      s.game_status = GameStatus::running;
      return true;
    });
    return;
  }
  // The scan takes a while; a status that changed meanwhile (a game started
  // by the worker) is newer than what the scan saw, and is left alone.
  const GameStatus before = shared.read([](const EngineState& s) { return s.game_status; });
  const bool found = !system::find_running_games(root).empty();
  // Play hands the child over before it publishes Starting, so a Starting
  // seen above with no child watched now means the child has ended: a first
  // process that started the real game and went. That game is running.
  const bool child_ended = !watching_a_child(shared);
  const bool close = shared.close_on_launch.load();
  shared.publish_if([&](EngineState& s) {
    if (starting_a_game(s) || s.game_status != before) return false;
    if (s.game_status == GameStatus::starting && found) {
      // A game that was just started stays Starting while its child runs.
      if (!child_ended) return false;
      mark_running(s, close);
      return true;
    }
    GameStatus next = found ? GameStatus::running : GameStatus::idle;
    if (s.game_status == next) return false;
    s.game_status = next;
    return true;
  });
}

}  // namespace

bool sleep_unless_stopping(const Shared& shared, std::chrono::nanoseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  const std::chrono::nanoseconds slice =
      std::max<std::chrono::nanoseconds>(shared.config.sleep_slice, std::chrono::milliseconds(1));
  while (!shared.shutting_down.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, until - now));
  }
  return false;
}

void run_monitor(std::shared_ptr<Shared> shared, std::filesystem::path root) {
  std::optional<std::chrono::steady_clock::time_point> last_scan;
  while (!shared->shutting_down.load()) {
    if (!sleep_unless_stopping(*shared, shared->config.monitor_poll)) break;

    ChildLook look = look_at_child(*shared);
    if (look.promote) promote(*shared);
    if (look.crash_status) report_crash(*shared, root, *look.crash_status);

    const auto now = std::chrono::steady_clock::now();
    if (!last_scan || now - *last_scan >= shared->config.process_scan) {
      last_scan = now;
      scan_processes(*shared, root, look.alive);
    }
  }
  shared->monitor_ended = true;
}

}  // namespace launcher::engine
