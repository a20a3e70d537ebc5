/*
 * Derives what the window shows from a state snapshot. primary_action picks the main button's
 * action, and main_button_command turns that action into the command to send, so both should be
 * given the same snapshot. Neither changes the state or takes a lock. The other functions word
 * tasks, commands, failures, durations and sizes as text.
 */
#include "engine/state.h"

#include <fmt/format.h>

#include <type_traits>

#include "core/json_write.h"
#include "core/utf8.h"

namespace launcher::engine {

namespace {

// Busy labels of the download-shaped tasks, by phase.
std::string phase_label(TaskPhase phase) {
  switch (phase) {
    case TaskPhase::downloading:
      return "Downloading…";
    case TaskPhase::verifying:
      return "Verifying…";
    case TaskPhase::installing:
      return "Installing…";
    default:
      return "Working…";
  }
}

std::string task_label(const Task& task) {
  switch (task.kind) {
    case TaskKind::checking:
      return "Checking…";
    case TaskKind::uninstall:
      return "Removing…";
    case TaskKind::update_launcher:
      return task.phase == TaskPhase::starting ? "Restarting…" : "Updating…";
    case TaskKind::install_launcher:
      return "Installing…";
    case TaskKind::start:
      return "Starting…";
    // These four share the wording by phase. With no default here, a compiler can warn when a new
    // TaskKind is not handled.
    case TaskKind::install:
    case TaskKind::update:
    case TaskKind::repair:
    case TaskKind::verify:
      break;
  }
  return phase_label(task.phase);
}

PrimaryAction busy(std::string label) { return PrimaryAction{PrimaryAction::Kind::busy, std::move(label)}; }

}  // namespace

Failure make_failure(std::string_view title, std::string_view explanation, std::string_view details,
                     std::optional<Command> retry) {
  // The final false is no_room; a caller that knows better sets it afterwards, as report_failure
  // does.
  return Failure{to_valid_utf8(title), to_valid_utf8(explanation), to_valid_utf8(details), std::move(retry), false};
}

std::string command_text(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        // Each command type compiles only its own branch. A type added to Command needs one here
        // too, or its case would end without returning a string.
        if constexpr (std::is_same_v<T, command::Refresh>) return "Refresh";
        if constexpr (std::is_same_v<T, command::Install>) return "Install";
        if constexpr (std::is_same_v<T, command::Play>) {
          if (!c.version) return "Play(None)";
          std::string text = "Play(Some(";
          json::append_string(text, *c.version);
          return text + "))";
        }
        if constexpr (std::is_same_v<T, command::Verify>) return "Verify";
        if constexpr (std::is_same_v<T, command::Repair>) return "Repair";
        if constexpr (std::is_same_v<T, command::Uninstall>) return "Uninstall";
        if constexpr (std::is_same_v<T, command::UpdateLauncher>) return "UpdateLauncher";
        if constexpr (std::is_same_v<T, command::InstallLauncher>) {
          return fmt::format("InstallLauncher {{ desktop: {} }}", c.desktop);
        }
        if constexpr (std::is_same_v<T, command::Shutdown>) return "Shutdown";
      },
      command);
}

PrimaryAction primary_action(const EngineState& s) {
  using Kind = PrimaryAction::Kind;
  // The first match wins, so the order is the rule: a fatal state hides a task, and a task hides
  // the game's status.
  if (s.fatal) return busy("Unavailable");
  if (s.task) return busy(task_label(*s.task));
  if (s.exit_requested) return busy("Starting…");
  if (s.game_status == GameStatus::starting) return busy("Starting…");
  if (s.game_status == GameStatus::running) return PrimaryAction{Kind::running, {}};
  const bool available = s.update_check.kind == UpdateCheck::Kind::available;
  // With nothing installed, a failure turns install into retry, which lets main_button_command
  // resend the command that failed.
  if (!s.installed) return PrimaryAction{available && !s.failure ? Kind::install : Kind::retry, {}};
  // Without an available release the installed version stays playable. Versions are compared for
  // equality, not order: 0.13.0 installed and 0.12.0 announced gives update.
  if (!available || s.update_check.version == *s.installed) return PrimaryAction{Kind::play, {}};
  return PrimaryAction{Kind::update, {}};
}

std::optional<Command> main_button_command(const EngineState& state, const PrimaryAction& action) {
  switch (action.kind) {
    case PrimaryAction::Kind::install:
    case PrimaryAction::Kind::update:
      return command::Install{};
    case PrimaryAction::Kind::play:
      return command::Play{};
    case PrimaryAction::Kind::running:
    case PrimaryAction::Kind::busy:
      return std::nullopt;
    case PrimaryAction::Kind::retry:
      // With no known release there is nothing to install yet, so a refresh comes before even the
      // failure's own retry.
      if (state.update_check.kind != UpdateCheck::Kind::available) return command::Refresh{};
      if (state.failure && state.failure->retry) return *state.failure->retry;
      return command::Install{};
  }
  return std::nullopt;
}

std::string format_duration(std::chrono::nanoseconds duration) {
  // Whole seconds, halves rounded away from zero; nothing shown is negative.
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  // Adding half a second before dividing does the rounding: 1.5 s becomes 2,000,000,000 ns, so 2.
  const std::uint64_t total = (ns + 500'000'000) / 1'000'000'000;
  // The unit is chosen from the rounded total, so 59.6 s reads "1 min 00 s", not "60 s". From an
  // hour up, leftover seconds are cut off: 7199 s reads "1 h 59 min".
  if (total >= 3600) return fmt::format("{} h {} min", total / 3600, total % 3600 / 60);
  if (total >= 60) return fmt::format("{} min {:02} s", total / 60, total % 60);
  return fmt::format("{} s", total);
}

std::string changes_text(std::uint64_t bytes) { return fmt::format("Downloading {} of changes…", format_size(bytes)); }

}  // namespace launcher::engine
