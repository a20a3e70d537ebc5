// The pure views of a snapshot: the main button's action and command, the
// log text of commands, and sizes and durations as the player reads them.
#include "engine/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::engine {
namespace {

using namespace std::chrono_literals;
using Kind = PrimaryAction::Kind;

// A default EngineState already carries a task, which is why the untouched initial state expects
// "Checking…". Clearing it lets the cases reach the rules below the task rule.
EngineState idle() {
  EngineState s;
  s.task.reset();
  return s;
}

// Cases vary only the version; the fixed release date has no part in the expected actions.
UpdateCheck available(std::string version) {
  UpdateCheck c;
  c.kind = UpdateCheck::Kind::available;
  c.version = std::move(version);
  c.release_date = "2026-11-02";
  return c;
}

UpdateCheck unavailable() {
  UpdateCheck c;
  c.kind = UpdateCheck::Kind::unavailable;
  c.reason = "Can't reach the server.";
  return c;
}

// The label depends on both values: the starting phase reads "Restarting…" for update_launcher but
// "Starting…" for start.
Task task(TaskKind kind, TaskPhase phase) {
  Task t;
  t.kind = kind;
  t.phase = phase;
  return t;
}

// Cases run roughly from the strongest rule to the weakest: fatal error, task, requested exit,
// game status, then what is installed and available. Each one expects both the action and the
// command that pressing the button would send; busy and running send none.
TEST(PrimaryAction, FirstMatchingRuleDecides) {
  struct Case {
    std::string name;
    std::function<void(EngineState&)> make;
    PrimaryAction action;
    std::optional<Command> command;
  };
  // The three failures differ in what matters here, the retry command at the end: Install, Play or
  // none.
  const Failure install_failure{"Couldn't install DunMarrow 1.2", "Cancelled.", "cancelled", command::Install{}};
  const Failure play_failure{"Couldn't start DunMarrow", "x.", "x", command::Play{}};
  const Failure no_retry{"Nothing to play yet", "x.", "x", std::nullopt};
  const std::vector<Case> cases = {
      {"initial state", [](EngineState&) {}, {Kind::busy, "Checking…"}, std::nullopt},
      {"fatal wins over everything",
       [](EngineState& s) {
         // The default task stays in place and a running game is added, so several weaker rules
         // match too. Expecting "Unavailable" shows that fatal is tested before them.
         s.fatal = "Another DunMarrow launcher is already open";
         s.installed = "1.0";
         s.game_status = GameStatus::running;
       },
       {Kind::busy, "Unavailable"},
       std::nullopt},
      {"uninstall", [](EngineState& s) { s.task = task(TaskKind::uninstall, TaskPhase::removing); },
       {Kind::busy, "Removing…"}, std::nullopt},
      {"launcher update downloading",
       [](EngineState& s) { s.task = task(TaskKind::update_launcher, TaskPhase::downloading); },
       {Kind::busy, "Updating…"}, std::nullopt},
      {"launcher update restarting",
       [](EngineState& s) { s.task = task(TaskKind::update_launcher, TaskPhase::starting); },
       {Kind::busy, "Restarting…"}, std::nullopt},
      {"launcher install", [](EngineState& s) { s.task = task(TaskKind::install_launcher, TaskPhase::installing); },
       {Kind::busy, "Installing…"}, std::nullopt},
      {"start", [](EngineState& s) { s.task = task(TaskKind::start, TaskPhase::starting); },
       {Kind::busy, "Starting…"}, std::nullopt},
      {"install downloading", [](EngineState& s) { s.task = task(TaskKind::install, TaskPhase::downloading); },
       {Kind::busy, "Downloading…"}, std::nullopt},
      {"update verifying", [](EngineState& s) { s.task = task(TaskKind::update, TaskPhase::verifying); },
       {Kind::busy, "Verifying…"}, std::nullopt},
      {"repair installing", [](EngineState& s) { s.task = task(TaskKind::repair, TaskPhase::installing); },
       {Kind::busy, "Installing…"}, std::nullopt},
      {"verify without a phase", [](EngineState& s) { s.task = task(TaskKind::verify, TaskPhase::none); },
       {Kind::busy, "Working…"}, std::nullopt},
      {"install removing", [](EngineState& s) { s.task = task(TaskKind::install, TaskPhase::removing); },
       {Kind::busy, "Working…"}, std::nullopt},
      {"exit requested",
       [](EngineState& s) {
         // With the task left in place "Checking…" would win. The installed version would
         // otherwise offer Play, so this also shows that a requested exit outranks it.
         s.task.reset();
         s.exit_requested = true;
         s.installed = "1.0";
       },
       {Kind::busy, "Starting…"}, std::nullopt},
      {"game starting",
       [](EngineState& s) {
         // This assignment replaces the whole state, so it has to come before the other fields are
         // set.
         s = idle();
         s.installed = "1.0";
         s.game_status = GameStatus::starting;
       },
       {Kind::busy, "Starting…"}, std::nullopt},
      {"game running",
       [](EngineState& s) {
         s = idle();
         s.installed = "1.0";
         s.game_status = GameStatus::running;
       },
       {Kind::running, ""}, std::nullopt},
      {"nothing installed, release available",
       [](EngineState& s) {
         s = idle();
         s.update_check = available("1.2");
       },
       {Kind::install, ""}, command::Install{}},
      {"nothing installed, release available, a failure shown",
       [&](EngineState& s) {
         s = idle();
         s.update_check = available("1.2");
         s.failure = install_failure;
       },
       {Kind::retry, ""}, command::Install{}},
      {"retry sends the failure's retry command",
       [&](EngineState& s) {
         // Nothing is installed, yet Retry sends Play: the command comes from the failure, not
         // from the install rule.
         s = idle();
         s.update_check = available("1.2");
         s.failure = play_failure;
       },
       {Kind::retry, ""}, command::Play{}},
      {"retry without a retry command installs",
       [&](EngineState& s) {
         // Without a retry command in the failure, Retry falls back to installing the available
         // release.
         s = idle();
         s.update_check = available("1.2");
         s.failure = no_retry;
       },
       {Kind::retry, ""}, command::Install{}},
      {"nothing installed, no release known: retry refreshes",
       [&](EngineState& s) {
         // The failure asks for Install, but with no known release there is nothing to install, so
         // Refresh takes precedence.
         s = idle();
         s.update_check = unavailable();
         s.failure = install_failure;
       },
       {Kind::retry, ""}, command::Refresh{}},
      {"installed, update check unavailable",
       [](EngineState& s) {
         // A failed update check doesn't keep an installed game from being played.
         s = idle();
         s.installed = "1.0";
         s.update_check = unavailable();
       },
       {Kind::play, ""}, command::Play{}},
      {"installed, same version available",
       [](EngineState& s) {
         s = idle();
         s.installed = "1.2";
         s.update_check = available("1.2");
       },
       {Kind::play, ""}, command::Play{}},
      {"installed, another version available",
       [](EngineState& s) {
         // "1.2" and "1.2.0" count as different versions, so the button offers an update. Updating
         // sends the same Install command as a first install.
         s = idle();
         s.installed = "1.2";
         s.update_check = available("1.2.0");
       },
       {Kind::update, ""}, command::Install{}},
  };
  for (const Case& c : cases) {
    // A new state for each case keeps one case's changes out of the next.
    EngineState s;
    c.make(s);
    const PrimaryAction action = primary_action(s);
    EXPECT_EQ(action, c.action) << c.name << ": got label " << action.label;
    // The command needs the state as well as the action, since Retry may have to read the
    // failure's own command.
    EXPECT_EQ(main_button_command(s, action), c.command) << c.name;
  }
}

// An absent version prints as None and a present one as Some with quotes. Quotes and backslashes
// inside it are escaped, so a"b\c becomes a\"b\\c.
TEST(CommandText, VariantNameWithItsPayload) {
  const std::vector<std::pair<Command, std::string>> cases = {
      {command::Refresh{}, "Refresh"},
      {command::Install{}, "Install"},
      {command::Play{}, "Play(None)"},
      {command::Play{"0.13.0"}, "Play(Some(\"0.13.0\"))"},
      {command::Play{"a\"b\\c"}, "Play(Some(\"a\\\"b\\\\c\"))"},
      {command::Verify{}, "Verify"},
      {command::Repair{}, "Repair"},
      {command::Uninstall{}, "Uninstall"},
      {command::UpdateLauncher{}, "UpdateLauncher"},
      {command::InstallLauncher{true}, "InstallLauncher { desktop: true }"},
      {command::InstallLauncher{false}, "InstallLauncher { desktop: false }"},
      {command::Shutdown{}, "Shutdown"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(command_text(command), text);
}

// Rounding comes before the split into units: 59.5 s becomes 60 s and reads "1 min 00 s", not "60
// s". From one hour on the seconds are dropped, not rounded, so 1 h 59 min 59 s stays "1 h 59
// min". Hours don't roll over into days, and negative durations read as zero.
TEST(FormatDuration, RoundsToWholeSecondsHalvesAwayFromZero) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0s, "0 s"},
      {499ms, "0 s"},
      {500ms, "1 s"},
      {59s, "59 s"},
      {59'499ms, "59 s"},
      {59'500ms, "1 min 00 s"},
      {61s, "1 min 01 s"},
      {3599s, "59 min 59 s"},
      {3'599'500ms, "1 h 0 min"},
      {3600s, "1 h 0 min"},
      {3600s + 59min + 59s, "1 h 59 min"},
      {26h + 5min, "26 h 5 min"},
      {-3s, "0 s"},
  };
  // The table stores nanoseconds, so that is the unit of the number printed on a mismatch.
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << duration.count();
}

// The unit is picked from the exact byte count before rounding, so one byte under 1 MB reads "1024
// KB". KB has no decimals, MB one and GB two. For ties, 2560 / 1024 = 2.5 goes to the even 2,
// while 2561 is just above the tie and gives 3.
TEST(FormatSize, TwoToTheTenUnitsWithTiesToEven) {
  // The MB pair straddles a rounding limit: 0.05 MB is 52428.8 bytes, so 52428 extra bytes round
  // down and 52429 round up. The largest 64-bit value shows that GB is the last unit.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // 1.5 rounds to even
      {2560, "2 KB"},  // 2.5 rounds to even
      {2561, "3 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1.0 MB"},
      {1'048'576 + 52'428, "1.0 MB"},   // 1.049999… MB
      {1'048'576 + 52'429, "1.1 MB"},   // 1.050000… MB
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.00 GB"},
      {1'073'741'824ull * 5 / 2, "2.50 GB"},
      {1'073'741'824ull * 3 + 5'368'709, "3.00 GB"},  // 3.004999… GB
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace launcher::engine
