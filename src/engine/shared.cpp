/*
 * Builds the shared block and makes the state changes a task goes through: opening, ending,
 * failing and re-reading what is installed. Each function changes the state in a single publish,
 * so no snapshot shows half of a change. Disk reads and the wording of errors come before publish,
 * which keeps them outside the state lock.
 */
#include "engine/shared.h"

#include "core/log.h"
#include "engine/error_wording.h"
#include "install/layout.h"

namespace launcher::engine {

Engine::Shared::Shared(std::function<void()> repaint, const EngineConfig& config_in, EngineState initial,
                       settings::GameOptions options, bool close)
    : repaint_callback(std::move(repaint)),
      config(config_in),
      close_on_launch(close),
      state(std::move(initial)),
      game_options(std::move(options)) {}

void begin_task(Shared& shared, TaskKind kind, TaskPhase phase, std::optional<std::string> version) {
  shared.publish([&](EngineState& s) {
    s.failure.reset();
    if (kind != TaskKind::checking) s.notice.reset();
    // A fresh Task, so progress, speed and eta of an earlier one cannot carry over.
    Task task;
    task.kind = kind;
    task.phase = phase;
    task.version = std::move(version);
    s.task = std::move(task);
  });
}

void end_task(Shared& shared) {
  shared.publish([](EngineState& s) { s.task.reset(); });
}

void report_failure(Shared& shared, std::string title, const Error& error, std::optional<Command> retry) {
  log::error(LOG_TARGET, "{}: {}", title, error.chain_text());
  Failure failure = make_failure(title, explain_error(error), error.chain_text(), std::move(retry));
  // make_failure leaves no_room false, so it is set from the error before publishing.
  failure.no_room = error.find_kind(ErrorKind::no_room) != nullptr;
  shared.publish([&](EngineState& s) {
    // primary_action looks at the task first: left in place, it would keep the button busy and the
    // retry out of reach.
    s.task.reset();
    s.failure = std::move(failure);
  });
}

void refresh_installed(Shared& shared, const std::filesystem::path& root) {
  std::optional<install::Pointer> pointer;
  // A pointer that cannot be read counts as none, and its error is dropped.
  if (Result<install::Pointer> read = install::read_pointer(root)) pointer = std::move(*read);
  std::optional<std::string> installed = install::version_in_use(root, pointer);
  std::optional<std::string> previous;
  if (pointer && pointer->previous && pointer->previous != installed &&
      install::is_usable_version(root, *pointer->previous)) {
    previous = pointer->previous;
  }
  shared.publish([&](EngineState& s) {
    s.installed = std::move(installed);
    s.previous = std::move(previous);
  });
}

}  // namespace launcher::engine
