// The launcher's own file and process: where it installs itself, which file is
// running, and starting a successor that outlives this process.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system/spawn_posix.h"
#include "system/system.h"

namespace launcher::system {

std::filesystem::path installed_launcher(const std::filesystem::path& root) { return root / "dunmarrow-launcher"; }

std::optional<std::filesystem::path> current_executable() {
  // The kernel's link names the file as it was opened; canonical also fails
  // once the file is gone (" (deleted)"), when there is nothing to update.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

Status make_executable(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return fail(Error::from_errno(errno));
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<bool> set_running_aside(const std::filesystem::path& running, const std::filesystem::path& backup) {
  // A second link: the running file keeps its own name until the new file
  // replaces it in one rename, so a launcher is there to start whenever the
  // process is killed. A file system without hard links gets a rename, with
  // its moment of no file.
  if (::link(running.c_str(), backup.c_str()) == 0) return true;
  if (::rename(running.c_str(), backup.c_str()) != 0) return fail(Error::from_errno(errno));
  return false;
}

Successor::Successor(Successor&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Successor& Successor::operator=(Successor&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Result<std::optional<GameExit>> Successor::try_wait() {
  if (pid_ <= 0) return fail("no successor process");
  auto status = detail::wait_child(pid_, true);
  if (!status) return fail(Error::from_errno(status.error()));
  if (!status->has_value()) return std::optional<GameExit>();
  pid_ = -1;  // reaped: the number may now belong to another process
  return std::optional<GameExit>(detail::exit_of(**status));
}

void Successor::end() {
  if (pid_ <= 0) return;
  // Its own session: the signal reaches it alone, and nothing it started.
  (void)::kill(pid_, SIGKILL);
  (void)detail::wait_child(std::exchange(pid_, -1), false);
}

void Successor::release() noexcept {
  if (pid_ <= 0) return;
  try {
    // Nobody waits for the successor; reap it should it end before this process.
    std::thread([child = pid_] { (void)detail::wait_child(child, false); }).detach();
  } catch (const std::system_error&) {
    // Without a thread an early-ending successor stays a zombie until this process ends.
  }
  pid_ = -1;
}

Result<Successor> start_detached(const std::filesystem::path& program, std::span<const std::string> args) {
  // A session of its own, so the successor survives this process and its
  // terminal; standard output and error stay where this launcher's go. The
  // instance lock and every other descriptor stay behind: the successor must
  // be able to take the lock once this process lets go of it.
  detail::SpawnSetup setup(true);
  setup.open_null(STDIN_FILENO, O_RDONLY);
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  // posix_spawn reports a failed exec (missing file, no permission, not a
  // program) as its own result, so the caller learns it here.
  auto pid = setup.spawn(program.string(), argv, false);
  if (!pid) return fail(Error::from_errno(pid.error()).wrap(fmt::format("starting {}", program.string())));
  return Successor(*pid);
}

}  // namespace launcher::system
