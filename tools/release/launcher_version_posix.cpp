/*
 * Starts the launcher file as a child process, collects what it prints through a pipe and reads
 * the text as one whole number. The parent polls the pipe until it closes or stays silent too
 * long, then reaps the child, and only then judges the result. Standard input and error of the
 * child go to /dev/null.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>

#include "core/unique_fd.h"
#include "release/launcher_version.h"

extern char** environ;

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;

namespace release {

namespace {

constexpr int VERSION_WAIT_MS = 20000;

// What `program --launcher-version` prints, run with no input; a program that
// has not answered after a while is killed.
Result<std::string> run_for_version(const fs::path& program) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its standard
  // output does not inherit the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  launcher::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  std::string flag = "--launcher-version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own write end, or the read below would never see the end of the
  // output.
  write_end.reset();
  if (spawned != 0) return fail(Error::from_errno(spawned).wrap("running it with --launcher-version"));
  std::string output;
  bool timed_out = false;
  for (;;) {
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, VERSION_WAIT_MS);
    if (ready < 0 && errno == EINTR) continue;
    // The wait starts anew after each piece of output, so the limit is on silence and not on the
    // whole run. A failed poll is treated like a silent program.
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    char buffer[256];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || output.size() > 4096) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped on the timeout path too, so that it does not stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail("it did not answer --launcher-version");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("it failed when run with --launcher-version");
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace

Result<std::uint32_t> linux_launcher_version(const fs::path& path) {
  Result<std::string> printed = run_for_version(path);
  if (!printed) return fail(printed.error());
  std::uint32_t version = 0;
  // The number must fill the whole output: 7 is taken, while 7 beta stops at the space and is
  // refused.
  auto [end, ec] = std::from_chars(printed->data(), printed->data() + printed->size(), version);
  if (printed->empty() || ec != std::errc() || end != printed->data() + printed->size())
    return fail(fmt::format("it printed \"{}\" for --launcher-version, not a launcher version", *printed));
  return version;
}

}  // namespace release
