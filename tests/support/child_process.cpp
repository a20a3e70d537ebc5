/*
 * Starts programs with posix_spawn, follows them to their end and finds stray ones through /proc.
 * The constructor sends the child's output to files in its own temporary folder, so a chatty child
 * cannot block on a full pipe while the test waits. The recorded exit is the state the methods
 * share: once wait() has reaped the child, its number may belong to another process, so signal()
 * and the destructor then leave it alone. The functions at the end go by program path instead, and
 * so also reach processes that left the child's group.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/wait.h"

extern char** environ;

namespace launcher::test {

// Works in two passes: inherited entries whose name is in `changes` are dropped, then the changes
// that have a value are appended. With A=1 inherited, {A: "2"} yields a single A=2, and {A: none}
// yields no A at all.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, ChildOptions options) {
  // An empty list stands for the inherited environment, so a child cannot be given one without
  // variables this way.
  std::vector<std::string> env = options.env.empty() ? environment_with({}) : options.env;
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of `args` and `env`, which must stay unchanged until
  // posix_spawn returns. The cast only meets its signature.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added. Reading standard input gives end of file at
  // once instead of waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.fd3) posix_spawn_file_actions_adddup2(&actions, *options.fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so whatever it starts goes with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own process number its group number, which is why the destructor can
  // kill the group through -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // The error comes back as the result, not in errno. After a failure pid_ is unspecified, hence
  // the reset to -1, which turns the other methods into no-ops.
  int e = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(e);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || exit_) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Polls every 10 ms, looking at least once even with a zero timeout. The status can be collected
// from the system only once, so it is kept in exit_ for later calls.
std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_ || pid_ <= 0) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ChildExit exit;
      if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
      exit_ = exit;
      return exit_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::signal(int signal_number) {
  if (pid_ > 0 && !exit_) ::kill(pid_, signal_number);
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, ChildOptions options,
                      std::chrono::milliseconds timeout) {
  ChildProcess child(program, args, std::move(options));
  ChildResult result;
  result.exit = child.wait(timeout);
  // An empty result.exit is how the caller learns of the timeout, so the status from the second
  // wait is not stored. That wait lets the killed child end before its output is read.
  if (!result.exit) {
    child.signal(SIGKILL);
    child.wait(std::chrono::seconds(10));
  }
  result.out = child.out();
  result.err = child.err();
  return result;
}

std::vector<pid_t> processes_running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  // The links in /proc hold resolved paths, so the folder must be resolved too. The final slash
  // keeps /tmp/a from matching /tmp/ab/game.
  const std::string prefix = std::filesystem::canonical(folder, ec).string() + "/";
  std::vector<pid_t> found;
  if (ec) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // Unreadable for a process that already ended (a zombie) or is not ours.
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe.string().starts_with(prefix)) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Arguments end in a zero byte and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

bool end_processes_running_from(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  // A killed process is listed until the kill has taken effect.
  return wait_until(
      [&] {
        const std::vector<pid_t> running = processes_running_from(folder);
        // Killing again on each check also catches processes started since the previous one.
        for (pid_t pid : running) ::kill(pid, SIGKILL);
        return running.empty();
      },
      limit);
}

}  // namespace launcher::test
