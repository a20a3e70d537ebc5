/*
 * Prepares and starts child processes through posix_spawn, collects their wait status, and looks
 * up programs and display settings in the environment. A SpawnSetup is filled step by step before
 * spawn is called: its methods merely record actions, which the child carries out in the order
 * they were added. The first error met while recording is kept in error_, and spawn returns it
 * instead of starting anything. A started pid then goes to wait_child, which reaps it.
 */
#include "system/spawn_posix.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// POSIX leaves it to the program to declare this; spawn passes it on, so the child gets the
// launcher's environment.
extern char** environ;

namespace launcher::system::detail {

SpawnSetup::SpawnSetup(bool new_session) {
  // The destructor destroys both objects, which is allowed only after they were initialised, so a
  // failure here ends the program.
  if (int e = posix_spawnattr_init(&attr_); e != 0) std::abort();
  if (int e = posix_spawn_file_actions_init(&actions_); e != 0) std::abort();
  // The launcher may ignore SIGPIPE or block signals on some threads; a child
  // must not inherit either.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // exec resets caught signals by itself but leaves ignored ones ignored, so these are set back to
  // default explicitly.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  // The mask and the default set stored below take effect only when these flags are set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  auto note = [this](int e) {
    if (error_ == 0) error_ = e;
  };
  note(posix_spawnattr_setsigmask(&attr_, &none));
  note(posix_spawnattr_setsigdefault(&attr_, &defaults));
  note(posix_spawnattr_setflags(&attr_, flags));
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attr_);
}

void SpawnSetup::open_null(int target_fd, int flags) {
  // The mode of 0 is unused, since nothing is created.
  int e = posix_spawn_file_actions_addopen(&actions_, target_fd, "/dev/null", flags, 0);
  if (error_ == 0) error_ = e;
}

void SpawnSetup::dup_to(int fd, int target_fd) {
  // The copy at target_fd has close-on-exec off, so it survives into the new program.
  int e = posix_spawn_file_actions_adddup2(&actions_, fd, target_fd);
  if (error_ == 0) error_ = e;
}

void SpawnSetup::change_folder(const std::filesystem::path& folder) {
  // Changes the child's folder alone. It happens before the exec, so a relative program path is
  // looked up from the new folder.
  int e = posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  if (error_ == 0) error_ = e;
}

std::expected<pid_t, int> SpawnSetup::spawn(const std::string& program, std::span<const std::string> args,
                                            bool search_path) {
  // Descriptors the launcher opened without close-on-exec (a library's socket,
  // the instance lock) must not reach the child: the lock would stay held for
  // as long as the game runs.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); e != 0 && error_ == 0) error_ = e;
  if (error_ != 0) return std::unexpected(error_);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // posix_spawn wants non-const pointers but does not change the strings. They point into `args`,
  // which outlives the call; the null after them ends the list.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int e = search_path ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
                      : posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  // These calls return the error number themselves, so errno is not consulted.
  if (e != 0) return std::unexpected(e);
  return pid;
}

std::expected<std::optional<int>, int> wait_child(pid_t pid, bool no_hang) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, no_hang ? WNOHANG : 0);
    if (r == pid) return status;
    // 0 comes back only with WNOHANG, while the child still runs.
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    std::size_t colon = rest.find(':');
    // "/usr/bin::/bin" gives "/usr/bin", an empty entry and "/bin"; without a colon left, substr
    // takes the whole rest.
    std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry means the current folder; a dialog program is never
    // taken from there.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // Folders can pass the X_OK test too, hence the check for a regular file first.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display. No connection is tried.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace launcher::system::detail
