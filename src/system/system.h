// The operating-system services the launcher needs outside its own files.
// The rest of the program never calls these system facilities directly.
//
// Every platform layer (the *_posix.cpp files, the *_win32.cpp files) must give:
//   attach_console      whether standard error can be written to; never fails.
//   show_error_box      a modal error message, or standard error when no dialog can be shown;
//                       always logged at Error "{title}: {text}"; never fails.
//   game_executable     root/versions/{version}/Dunmarrow/Dunmarrow.exe; pure.
//   installed_launcher  where the launcher installs itself in the root (root/dunmarrow-launcher
//                       on Linux, root/DunmarrowLauncher.exe on Windows); pure.
//   current_executable  the running program's file, resolved; none when the system cannot say
//                       (for example after the file was deleted).
//   make_executable     lets everyone read and run the file and its owner write it; the
//                       system's error.
//   same_file           whether both paths name one existing file (links followed); never fails.
//   process_id          this process's id.
//   set_running_aside   gives the running program's file a second name (the backup) before a
//                       new file takes its own: true when it also keeps its own name until then
//                       (a second link), false when it moved (a running program's file on
//                       Windows cannot be replaced, only renamed). The system's error.
//   start_detached      a program started in a session of its own with standard input empty,
//                       the launcher's other standard streams and environment, and no other
//                       descriptor, returned as a Successor. Error: "starting {program}" with
//                       the system's error as cause, also when the program itself cannot be run.
//   Successor           try_wait, end and release of a started successor (below).
//   check_game_folder   whether the game can be started in its folder root/versions/{version}/
//                       Dunmarrow: on Windows a process's current folder holds at most 258
//                       characters (Linux has no such limit). Error: a plain-words sentence
//                       that gives the length and says to choose a shorter install folder.
//   spawn_game          the game started detached from the launcher, in its own folder, with
//                       standard input empty and standard output and error both going to
//                       root/game-output.log (emptied first). Errors: check_game_folder's;
//                       the file's own error when the log cannot be created; "no game
//                       directory"; "starting {exe}" with the system's error as cause.
//   find_running_games  canonical executable paths of running processes under root/versions;
//                       processes that cannot be inspected are left out; never fails.
//   read_file_tail      the last bytes of a file as text, ill-formed UTF-8 replaced by U+FFFD;
//                       empty text when the file cannot be read.
//   open_path           a file, folder or web address opened with the desktop's handler.
//                       Error: "could not open {text}".
//   pick_folder         a folder chosen by the player, or none when cancelled or impossible.
//   on_screen_keyboard_link  the address that opens the system's on-screen keyboard with
//                       open_path, where there is one the launcher can ask for (Steam's,
//                       when Steam started the launcher); none otherwise. Reads only the
//                       environment; the same on every platform (on_screen_keyboard.cpp).
// All functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace launcher::system {

// Makes the standard streams usable for text and says whether standard error
// is. Processes inherit their parent's streams here, so nothing is created.
bool attach_console(bool allow_create);

void show_error_box(std::string_view title, std::string_view text);

std::filesystem::path game_executable(const std::filesystem::path& root, std::string_view version);

std::filesystem::path installed_launcher(const std::filesystem::path& root);

std::optional<std::filesystem::path> current_executable();

Status make_executable(const std::filesystem::path& path);

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

std::uint32_t process_id();

Result<bool> set_running_aside(const std::filesystem::path& running, const std::filesystem::path& backup);

// How a game (or a successor) ended: its exit code, or the signal that killed it.
struct GameExit {
  int code = 0;    // meaningful when `signal` is 0
  int signal = 0;  // the terminating signal, 0 for a normal exit
};

// A launcher started to take over from this one. Until it is released the
// launcher watches it: it can tell whether the successor has ended and end
// it. Released (or dropped), it runs on by itself and is reaped in the
// background should it end while this process still runs.
class Successor {
 public:
  Successor() = default;
  explicit Successor(pid_t pid, std::intptr_t handle = 0) : pid_(pid), handle_(handle) {}
  ~Successor() { release(); }
  Successor(Successor&& other) noexcept;
  Successor& operator=(Successor&& other) noexcept;
  Successor(const Successor&) = delete;
  Successor& operator=(const Successor&) = delete;

  pid_t pid() const { return pid_; }
  // The process handle on Windows, owned by this object; 0 elsewhere.
  std::intptr_t native_handle() const { return handle_; }

  // Zero-time check: how it ended once it has (reaping it), none while it runs.
  Result<std::optional<GameExit>> try_wait();
  // Ends it at once and reaps it; nothing when it has already been reaped.
  void end();
  // Stops watching it.
  void release() noexcept;

 private:
  pid_t pid_ = -1;
  std::intptr_t handle_ = 0;
};

// Starts `program` with `args` (not counting the program itself) so that it
// outlives the launcher: the launcher uses it to hand over to another copy of
// itself.
Result<Successor> start_detached(const std::filesystem::path& program, std::span<const std::string> args);

// Whether the process that started this one has ended, as told from this
// one's start on: a launcher started by a hand-over asks it of its
// predecessor. Also true when that process was gone already or cannot be
// told. Take it early, while the starter still waits. (starter_posix.cpp,
// starter_win32.cpp)
std::function<bool()> watch_starter();

// The previous launcher's file, held open while a successor tries to take
// over, so that it can be put back under the executable's name even when a
// successor removed its backup name before it failed. On Windows the held
// file can then be neither deleted nor renamed by anyone else.
// (kept_launcher_posix.cpp, kept_launcher_win32.cpp)
class KeptLauncher {
 public:
  // Holds the file at `backup`. The system's error when it cannot be opened.
  static Result<KeptLauncher> keep(const std::filesystem::path& backup);
  // Moves the backup back over `executable` in one step; where the backup's
  // name no longer names the held file, the held bytes are first written
  // under that name again, runnable and flushed, so a failed move still
  // leaves the previous launcher at the backup path. Lets go of the file.
  // The system's error.
  Status put_back(const std::filesystem::path& executable);

 private:
  KeptLauncher(std::filesystem::path backup, UniqueFd file) : backup_(std::move(backup)), file_(std::move(file)) {}
  std::filesystem::path backup_;
  UniqueFd file_;
};

// A game started by this launcher. The launcher is its parent and alone may
// read its exit status; dropping the object without waiting leaves the game
// running and its status unread until the launcher ends.
class GameProcess {
 public:
  GameProcess() = default;
  explicit GameProcess(pid_t pid, std::intptr_t handle = 0) : pid_(pid), handle_(handle) {}
  ~GameProcess();
  GameProcess(GameProcess&& other) noexcept;
  GameProcess& operator=(GameProcess&& other) noexcept;
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // The process handle on Windows, owned by this object; 0 elsewhere.
  std::intptr_t native_handle() const { return handle_; }

  // Zero-time check: the exit once the game has ended (reaping it), none while it runs.
  Result<std::optional<GameExit>> try_wait();
  // Blocks until the game ends.
  Result<GameExit> wait();

 private:
  pid_t pid_ = -1;
  std::intptr_t handle_ = 0;
};

// Checked before a release is downloaded too, so that nothing is installed
// where the game could not start.
Status check_game_folder(const std::filesystem::path& root, std::string_view version);

Result<GameProcess> spawn_game(const std::filesystem::path& root, std::string_view version,
                               std::span<const std::string> args);

std::vector<std::filesystem::path> find_running_games(const std::filesystem::path& root);

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// How long open_path waits for the desktop's opener to report failure. Some
// openers run the application in the foreground; past this wait the opener is
// taken to have succeeded and is reaped in the background.
inline constexpr std::chrono::milliseconds OPENER_WAIT{3000};

Status open_path(std::string_view target, std::chrono::milliseconds opener_wait = OPENER_WAIT);

std::optional<std::filesystem::path> pick_folder(std::string_view title);

// Steam's keyboard, which it shows over the running game in Big Picture and
// on the Steam Deck.
inline constexpr std::string_view STEAM_KEYBOARD_LINK = "steam://open/keyboard";

std::optional<std::string> on_screen_keyboard_link();

}  // namespace launcher::system
