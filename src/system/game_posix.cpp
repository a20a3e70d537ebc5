// Starting, waiting for and finding game processes; reading the end of the game's output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "core/log.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "system/spawn_posix.h"
#include "system/system.h"

namespace launcher::system {
namespace {

constexpr std::string_view kTarget = "launcher::system";

// Whether `path` lies strictly below `folder`, comparing whole components.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

namespace detail {

GameExit exit_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return GameExit{.code = 0, .signal = WTERMSIG(wait_status)};
  return GameExit{.code = WEXITSTATUS(wait_status), .signal = 0};
}

}  // namespace detail

std::filesystem::path game_executable(const std::filesystem::path& root, std::string_view version) {
  return root / "versions" / version / "Dunmarrow" / "Dunmarrow.exe";
}

GameProcess::GameProcess(GameProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

GameProcess::~GameProcess() = default;

GameProcess& GameProcess::operator=(GameProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  return *this;
}

Result<std::optional<GameExit>> GameProcess::try_wait() {
  if (!valid()) return fail("no game process");
  auto status = detail::wait_child(pid_, true);
  if (!status) return fail(Error::from_errno(status.error()));
  if (!status->has_value()) return std::optional<GameExit>();
  pid_ = -1;  // reaped: the number may now belong to another process
  return std::optional<GameExit>(detail::exit_of(**status));
}

Result<GameExit> GameProcess::wait() {
  if (!valid()) return fail("no game process");
  auto status = detail::wait_child(pid_, false);
  if (!status) return fail(Error::from_errno(status.error()));
  pid_ = -1;
  return detail::exit_of(**status);
}

// A process's current folder may be as long as any path here.
Status check_game_folder(const std::filesystem::path& /*root*/, std::string_view /*version*/) { return {}; }

Result<GameProcess> spawn_game(const std::filesystem::path& root, std::string_view version,
                               std::span<const std::string> args) {
  // Absolute, because the child changes folder before the program is looked up.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::absolute(game_executable(root, version), ec);
  if (ec) exe = game_executable(root, version);

  std::filesystem::path output_path = root / "game-output.log";
  UniqueFd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!output.valid()) return fail(Error::from_errno(errno));
  // Keep the file away from 0-2 so the child's dup2 never lands on itself.
  if (output.get() < 3) {
    UniqueFd moved(::fcntl(output.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved.valid()) return fail(Error::from_errno(errno));
    output = std::move(moved);
  }

  if (!exe.has_parent_path()) return fail("no game directory");

  // A session of its own: the game outlives the launcher and its terminal and
  // gets none of the terminal's signals. Both output streams are the same open
  // file, so they share one position and interleave in arrival order.
  detail::SpawnSetup setup(true);
  setup.open_null(STDIN_FILENO, O_RDONLY);
  setup.dup_to(output.get(), STDOUT_FILENO);
  setup.dup_to(output.get(), STDERR_FILENO);
  setup.change_folder(exe.parent_path());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = setup.spawn(exe.string(), argv, false);
  if (!pid) return fail(Error::from_errno(pid.error()).wrap(fmt::format("starting {}", exe.string())));
  log::info(kTarget, "started Dunmarrow {} (PID {})", version, *pid);
  return GameProcess(*pid);
}

std::vector<std::filesystem::path> find_running_games(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::path versions = std::filesystem::weakly_canonical(root / "versions", ec);
  if (ec) versions = root / "versions";

  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    int pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    // Processes of other users, kernel threads and zombies have no readable
    // executable link; they are skipped.
    std::error_code link_ec;
    std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
    if (link_ec) continue;
    std::filesystem::path canonical = std::filesystem::canonical(exe, link_ec);
    if (link_ec) continue;
    if (is_below(canonical, versions)) found.push_back(std::move(canonical));
  }
  return found;
}

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {};
  std::string data;
  if (S_ISREG(st.st_mode)) {
    // Only the tail is read: a long session can leave a large output file.
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes && ::lseek(fd.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) return {};
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // The file may have grown since it was measured.
  if (data.size() > max_bytes) data.erase(0, data.size() - max_bytes);
  return to_valid_utf8(data);
}

}  // namespace launcher::system
