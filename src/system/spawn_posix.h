// Process start-up shared by the game start and the desktop helpers (dialogs,
// the opener). Private to the system module.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "system/system.h"

namespace launcher::system::detail {

// posix_spawn attributes and file actions, released with the object. The child
// gets default signal handling and an empty signal mask whatever the launcher
// set for itself, and inherits no descriptor beyond 0, 1 and 2.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool new_session);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void open_null(int target_fd, int flags);
  void dup_to(int fd, int target_fd);
  void change_folder(const std::filesystem::path& folder);

  // Starts `program` (searched on PATH when `search_path` is set) with `args`,
  // which begin with the name the child sees as argv[0]. Returns the pid or the
  // system's error number.
  std::expected<pid_t, int> spawn(const std::string& program, std::span<const std::string> args, bool search_path);

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  int error_ = 0;  // first failure while preparing; reported by spawn
};

// Waits for a child to end, retrying interrupted waits: its raw wait status
// once it has ended, none while it runs (only with `no_hang`), or the system's
// error number.
std::expected<std::optional<int>, int> wait_child(pid_t pid, bool no_hang);

// How a child ended, from its raw wait status.
GameExit exit_of(int wait_status);

// The first executable file called `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Whether a graphical session is reachable (X11 or Wayland).
bool has_display();

}  // namespace launcher::system::detail
