// Real child processes for tests: a program started with its own arguments
// and environment, its standard output and error captured in files, waited
// for with a deadline and killed (with its process group) if still running
// when the test lets go of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace launcher::test {

// This process's environment with `changes` applied: a value sets the
// variable, none removes it.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

struct ChildOptions {
  std::vector<std::string> env;  // NAME=VALUE entries; empty: this process's environment
  // A descriptor of this process handed to the child as its descriptor 3.
  std::optional<int> fd3;
};

struct ChildExit {
  int code = -1;   // exit code, -1 when killed by a signal
  int signal = 0;  // the terminating signal, 0 for a normal exit
};

class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] is the program). Fails the test
  // when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, ChildOptions options = {});
  // Kills a child still running (SIGKILL to its process group) and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits at most `timeout` for the child to end; none while it still runs.
  std::optional<ChildExit> wait(std::chrono::milliseconds timeout);
  void signal(int signal_number);

  std::string out() const { return read_file(dir_ / "out"); }
  std::string err() const { return read_file(dir_ / "err"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
};

struct ChildResult {
  std::optional<ChildExit> exit;  // none: killed at the deadline
  std::string out;
  std::string err;
};

// Runs a program to its end (or kills it at `timeout`).
ChildResult run_child(const std::string& program, const std::vector<std::string>& args, ChildOptions options = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The processes running a program file that lies under `folder`: what a test
// started there and what that started in turn, even in sessions of their own
// (games, a launcher's successor) out of reach of the ChildProcess it began with.
std::vector<pid_t> processes_running_from(const std::filesystem::path& folder);

// The argument list process `pid` was started with (its program first);
// empty once it has ended.
std::vector<std::string> command_line(pid_t pid);

// Kills every process running a program from under `folder` and waits, at
// most `limit`, until none is left; whether that happened. A process that
// ended may have passed its number on, so only the program's path counts.
bool end_processes_running_from(const std::filesystem::path& folder,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace launcher::test
