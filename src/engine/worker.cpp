#include "engine/worker.h"

#include <type_traits>
#include <variant>

#include "core/build_config.h"
#include "core/log.h"
#include "core/utf8.h"
#include "selfupdate/selfupdate.h"
#include "manifest/signature.h"

namespace launcher::engine {

namespace {

void carry_out(Shared& shared, WorkerContext& context, const Command& command) {
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::Refresh>) refresh(shared, context);
        if constexpr (std::is_same_v<T, command::Install>) install(shared, context);
        if constexpr (std::is_same_v<T, command::Play>) play(shared, context, c.version);
        if constexpr (std::is_same_v<T, command::Verify>) verify(shared, context);
        if constexpr (std::is_same_v<T, command::Repair>) repair(shared, context);
        if constexpr (std::is_same_v<T, command::Uninstall>) uninstall(shared, context);
        if constexpr (std::is_same_v<T, command::UpdateLauncher>) update_launcher(shared, context);
        if constexpr (std::is_same_v<T, command::InstallLauncher>) install_launcher(shared, context, c.desktop);
        if constexpr (std::is_same_v<T, command::Shutdown>) {
          // Ends the loop before it gets here.
        }
      },
      command);
}

// What kept the lock from the worker, from the error acquire_instance_lock
// returned: the busy message; the lock file's open failure, wrapped with its
// path; or the error of making the root, unwrapped.
FatalCause fatal_cause(const Error& refusal) {
  if (refusal.message() == ENGINE_LOCK_BUSY) return FatalCause::another_launcher;
  const bool opening_lock_file = refusal.cause() != nullptr;
  const Error* system = refusal.find_kind(ErrorKind::io);
  const bool denied = system != nullptr && system->io_category() == IoCategory::permission_denied;
  // A file the root does not let be made or written is the root's fault.
  if (!opening_lock_file || denied) return FatalCause::root_not_writable;
  return FatalCause::lock_file;
}

}  // namespace

bool may_work(const Shared& shared, const WorkerContext& context) {
  return context.lock.has_value() && !shared.read([](const EngineState& s) { return s.exit_requested; });
}

Status take_instance_lock(Shared& shared, WorkerContext& context) {
  const EngineConfig& config = shared.config;
  const bool handover = context.wait_for_lock || context.after_self_update.has_value();
  Result<InstanceLock> lock = acquire_instance_lock(
      context.root, handover ? config.lock_wait_handover : config.lock_wait, config.lock_retry, shared.shutting_down);
  if (!lock) return fail(lock.error());
  context.lock = std::move(*lock);
  return {};
}

void run_worker(std::shared_ptr<Shared> shared, std::shared_ptr<CommandChannel> channel, WorkerContext context) {
  if (Status locked = take_instance_lock(*shared, context); !locked) {
    log::error(LOG_TARGET, "{}", locked.error().chain_text());
    shared->publish([&](EngineState& s) {
      s.task.reset();
      s.fatal = locked.error().chain_text();
      s.fatal_cause = fatal_cause(locked.error());
    });
    channel->close_receiver();
    shared->worker_ended = true;
    return;
  }
  log::info(LOG_TARGET, "launcher v{} using {} and {}; {}", LAUNCHER_VERSION, path_text(context.root),
            context.base_url_text, manifest::trusted_keys_text(shared->config.release_keys));
  if (context.current_executable && context.predecessor_ended) {
    // Holding the lock, this launcher has taken over; the backups go once
    // the launcher before it has ended and can roll back no more.
    selfupdate::remove_old_launchers(*context.current_executable, shared->config.backup_cleanup,
                                     context.predecessor_ended);
  }

  refresh(*shared, context);
  while (std::optional<Command> command = channel->receive()) {
    if (shared->shutting_down.load() || std::holds_alternative<command::Shutdown>(*command)) break;
    // Once another launcher has the root, or this one is closing, nothing
    // more is done here; the commands are dropped until the window closes.
    if (!may_work(*shared, context)) continue;
    shared->cancel = false;
    carry_out(*shared, context, *command);
  }

  log::info(LOG_TARGET, "worker stopped");
  channel->close_receiver();
  context.lock.reset();
  shared->worker_ended = true;
}

}  // namespace launcher::engine
