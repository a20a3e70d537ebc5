// The one place where the launcher's own update and installation join the
// worker. Neither is part of this build yet: the offer is published as if no
// self-update were possible, and the two commands are logged and ignored.
#include "core/log.h"
#include "engine/worker.h"

namespace launcher::engine {

namespace {
constexpr std::string_view NOT_YET = "launcher self-management is not part of this build yet";
}  // namespace

bool update_launcher_now(Shared& /*shared*/, WorkerContext& /*context*/, std::uint32_t version) {
  log::info(LOG_TARGET, "launcher v{} could replace this one, but {}", version, NOT_YET);
  return false;
}

void launcher_command(Shared& /*shared*/, WorkerContext& /*context*/, const Command& command) {
  log::warn(LOG_TARGET, "{} ignored: {}", command_text(command), NOT_YET);
}

}  // namespace launcher::engine
