// Play: choose the version, build the game's arguments, start it (falling
// back to the previous version) and hand the child to the monitor.
#include <utility>

#include "engine/game_launch.h"
#include "engine/worker.h"
#include "install/layout.h"
#include "settings/game_options.h"

namespace launcher::engine {

bool game_is_running(Shared& shared, const std::filesystem::path& root) {
  std::lock_guard lock(shared.game_mutex);
  return is_game_running(root, shared.game ? &shared.game->process : nullptr);
}

void play(Shared& shared, WorkerContext& context, const std::optional<std::string>& wanted) {
  if (game_is_running(shared, context.root)) {
    shared.publish([](EngineState& s) { s.game_status = GameStatus::running; });
    return;
  }

  install::Pointer pointer = install::read_pointer(context.root).value_or(install::Pointer{});
  std::optional<std::string> version;
  if (wanted && install::is_usable_version(context.root, *wanted)) {
    version = wanted;
  } else {
    version = install::version_in_use(context.root, pointer);
  }
  if (!version) {
    report_failure(shared, "Nothing to play yet", Error("DunMarrow isn't installed"), std::nullopt);
    return;
  }

  Result<std::vector<std::string>> args = [&] {
    std::lock_guard lock(shared.options_mutex);
    return settings::game_arguments(shared.game_options, context.game_args);
  }();
  if (!args) {
    report_failure(shared, "Check Game options in Settings", args.error(), std::nullopt);
    return;
  }

  begin_task(shared, TaskKind::start, TaskPhase::starting, *version);
  Result<LaunchedGame> launched = launch_with_fallback(context.root, pointer, *version, *args);
  if (!launched) {
    report_failure(shared, "Couldn't start DunMarrow", launched.error(), command::Play{});
    return;
  }
  {
    // The child is handed to the monitor before Starting is published: the
    // monitor reads Starting without a child as a child that has ended.
    std::lock_guard lock(shared.game_mutex);
    if (shared.game && shared.game->process.valid()) {
      // A child that ended without the monitor noticing yet: collect it so it
      // does not linger as a zombie.
      (void)shared.game->process.try_wait();
    }
    shared.game = GameSlot{std::move(launched->process), std::chrono::steady_clock::now()};
  }
  shared.publish([](EngineState& s) {
    s.task.reset();
    s.game_status = GameStatus::starting;
  });
}

}  // namespace launcher::engine
