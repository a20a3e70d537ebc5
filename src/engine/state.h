// What the engine publishes and what the window derives from it: the command
// set, the state snapshot with its parts, and the pure views of a snapshot
// (the main button's action and command, sizes and durations as text).
// Plain values: copying an EngineState is cheap (the patch notes are shared,
// never deep-copied) and needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/progress.h"
#include "core/size_text.h"
#include "install/verify.h"
#include "news/news.h"

namespace launcher::engine {

// ---- Commands ----------------------------------------------------------

namespace command {
struct Refresh {
  bool operator==(const Refresh&) const = default;
};
struct Install {
  bool operator==(const Install&) const = default;
};
struct Play {
  std::optional<std::string> version;  // none: the automatic choice
  bool operator==(const Play&) const = default;
};
struct Verify {
  bool operator==(const Verify&) const = default;
};
struct Repair {
  bool operator==(const Repair&) const = default;
};
struct Uninstall {
  bool operator==(const Uninstall&) const = default;
};
struct UpdateLauncher {
  bool operator==(const UpdateLauncher&) const = default;
};
struct InstallLauncher {
  bool desktop = true;  // also put a shortcut on the desktop
  bool operator==(const InstallLauncher&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace command

using Command = std::variant<command::Refresh, command::Install, command::Play, command::Verify, command::Repair,
                             command::Uninstall, command::UpdateLauncher, command::InstallLauncher, command::Shutdown>;

// The log text of a command: its name, "Play(None)" / "Play(Some(\"0.13.0\"))",
// "InstallLauncher { desktop: true }".
std::string command_text(const Command& command);

// ---- Published state ---------------------------------------------------

enum class TaskKind : std::uint8_t {
  checking = 0,
  install = 1,
  update = 2,
  repair = 3,
  verify = 4,
  uninstall = 5,
  update_launcher = 6,
  install_launcher = 7,
  start = 8,
};

struct Task {
  TaskKind kind = TaskKind::checking;
  TaskPhase phase = TaskPhase::none;
  std::optional<std::string> version;  // what is installed, repaired, verified or started
  std::uint64_t done = 0;              // both 0 until the first progress report
  std::uint64_t total = 0;
  std::optional<double> speed;  // bytes per second
  std::optional<std::chrono::nanoseconds> eta;
  // While downloading: the whole archive, or only the changes (total is
  // then what an update by chunks really fetches).
  DownloadKind download = DownloadKind::archive;
  bool operator==(const Task&) const = default;
};

struct Failure {
  std::string title;
  std::string explanation;  // the player's sentence
  std::string details;      // the error's chain text, or a report; "Copy details" copies it
  std::optional<Command> retry;
  // The install root's drive had too little room and nothing was fetched:
  // another folder is a way out.
  bool no_room = false;
  bool operator==(const Failure&) const = default;
};

// A failure whose texts are valid UTF-8 (each ill-formed sequence becomes
// U+FFFD), whatever bytes they quote: a server's body in a parse error, a
// game's output. The window draws them and "Copy details" hands them on.
Failure make_failure(std::string_view title, std::string_view explanation, std::string_view details,
                     std::optional<Command> retry);

struct NewsStatus {
  enum class Kind : std::uint8_t { loading, loaded, none, unavailable };
  Kind kind = Kind::loading;
  // Set only when loaded. Shared and read-only: a new fetch publishes a new
  // record, so the window can tell a change by identity.
  std::shared_ptr<const news::News> news;
  bool operator==(const NewsStatus&) const = default;
};

struct UpdateCheck {
  enum class Kind : std::uint8_t { unknown, unavailable, available };
  Kind kind = Kind::unknown;
  std::string reason;        // unavailable: why, in the player's words
  std::string version;       // available: the current game version
  std::string release_date;  // available
  std::uint64_t download_size = 0;  // available: this platform's archive, 0 when none
  // unavailable: the server answered, with release data the launcher does not
  // take (a bad or replayed manifest, a signature that fails); false when it
  // could not be reached.
  bool refused = false;
  bool operator==(const UpdateCheck&) const = default;
};

struct PlayerCount {
  enum class Kind : std::uint8_t { unknown, known, unavailable };
  Kind kind = Kind::unknown;
  std::uint32_t players = 0;  // known
  bool operator==(const PlayerCount&) const = default;
};

using VerifyReport = install::VerifyReport;

enum class GameStatus : std::uint8_t { idle = 0, starting = 1, running = 2 };

// Why the worker could not take the install root and stopped: another
// launcher holds the instance lock; the root cannot be created or written in
// (a read-only file system, a folder that is not ours); or the lock file
// cannot be opened for another reason.
enum class FatalCause : std::uint8_t { another_launcher, root_not_writable, lock_file };

struct EngineState {
  std::optional<Task> task = Task{};  // a Checking task until the first refresh ends
  NewsStatus news;
  std::filesystem::path install_root;
  std::optional<std::string> installed;
  std::optional<std::string> previous;
  std::optional<Failure> failure;
  std::optional<std::string> notice;
  std::optional<VerifyReport> verify_report;
  std::optional<std::string> fatal;
  FatalCause fatal_cause = FatalCause::another_launcher;  // why, while fatal is set
  UpdateCheck update_check;
  std::optional<std::uint32_t> newer_launcher;
  PlayerCount players;
  std::uint64_t generation = 0;  // incremented by every write
  bool running_installed = false;
  bool exit_requested = false;
  GameStatus game_status = GameStatus::idle;
  bool operator==(const EngineState&) const = default;
};

// ---- Derived views -----------------------------------------------------

struct PrimaryAction {
  enum class Kind : std::uint8_t { install, update, play, running, retry, busy };
  Kind kind = Kind::busy;
  std::string label;  // busy only: "Checking…", "Downloading…", "Unavailable", …
  bool operator==(const PrimaryAction&) const = default;
};

PrimaryAction primary_action(const EngineState& state);

// The command the main button sends for `action`; none while it is disabled
// (Running and Busy).
std::optional<Command> main_button_command(const EngineState& state, const PrimaryAction& action);

// "{} s", "{} min {:02} s" or "{} h {} min", rounded to whole seconds.
std::string format_duration(std::chrono::nanoseconds duration);
// Sizes are worded by the core module, where install errors word them too.
using launcher::format_size;
// "Downloading 3.2 MB of changes…": what an update or a repair by chunks
// fetches, the window's status block and the console flow alike.
std::string changes_text(std::uint64_t bytes);

}  // namespace launcher::engine
