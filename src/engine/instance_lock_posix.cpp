#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>

#include "engine/instance_lock.h"
#include "engine/instance_lock_flock.h"

namespace launcher::engine {

namespace detail {
FlockCall flock_call = ::flock;
}  // namespace detail

namespace {

// A deleted lock file would otherwise break the lock: flock belongs to the
// open file, and a launcher started after `rm launcher.lock` creates and locks
// a new file of that name beside the held, nameless one. The install root
// itself cannot vanish while it holds the game, so every launcher first locks
// the folder and then the file; the file's lock remains what launchers that
// lock only the file see.
constexpr int ATTEMPTS_AFTER_REPLACEMENT = 8;

Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return fail(Error::from_errno(errno));
  return file;
}

// One flock attempt: true once held, false while another open file holds it,
// else the system's error number.
std::expected<bool, int> try_flock(int fd) {
  int rc = 0;
  do {
    rc = detail::flock_call(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(errno);
}

void let_go(int fd) { (void)detail::flock_call(fd, LOCK_UN); }

// Whether flock's error says the file system cannot lock a folder at all.
// The NFS client turns flock into a byte-range lock, which needs a file open
// for writing: a folder gets EBADF. Others have no locks (ENOLCK) or no
// flock (EOPNOTSUPP).
bool folder_lock_unsupported(int error) { return error == EBADF || error == ENOLCK || error == EOPNOTSUPP; }

// Whether `path` still names the open file `fd`.
bool names_file(const std::filesystem::path& path, int fd) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<InstanceLock> InstanceLock::open(const std::filesystem::path& root) {
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(Error::from_errno(errno));
  std::filesystem::path path = root / LOCK_FILE_NAME;
  Result<UniqueFd> file = open_lock_file(path);
  if (!file) return fail(file.error());
  return InstanceLock(std::move(path), std::move(folder), std::move(*file));
}

Result<bool> InstanceLock::try_acquire() {
  if (held_) return true;
  // flock belongs to the open file, not the process: a second open of the same
  // file in this process conflicts too, as another launcher's would.
  if (folder_.valid()) {
    std::expected<bool, int> folder_locked = try_flock(folder_.get());
    if (!folder_locked && !folder_lock_unsupported(folder_locked.error())) {
      return fail(Error::from_errno(folder_locked.error()));
    }
    if (folder_locked && !*folder_locked) return false;
    // The file's lock alone, checked to be the file the path names, still
    // keeps out every launcher but one started after the held file was
    // deleted.
    if (!folder_locked) folder_.reset();
  }
  auto let_go_of_folder = [this] {
    if (folder_.valid()) let_go(folder_.get());
  };
  for (int attempt = 0; attempt < ATTEMPTS_AFTER_REPLACEMENT; ++attempt) {
    std::expected<bool, int> file_locked = try_flock(file_.get());
    if (!file_locked || !*file_locked) {
      let_go_of_folder();
      if (!file_locked) return fail(Error::from_errno(file_locked.error()));
      return false;
    }
    // The lock is the file the path names: a file deleted (and perhaps made
    // again) since it was opened is let go, and the path opened afresh.
    if (names_file(path_, file_.get())) {
      held_ = true;
      return true;
    }
    Result<UniqueFd> reopened = open_lock_file(path_);
    if (!reopened) {
      let_go_of_folder();
      return fail(reopened.error());
    }
    file_ = std::move(*reopened);
  }
  let_go_of_folder();
  return false;
}

void InstanceLock::unlock() noexcept {
  if (!held_) return;
  held_ = false;
  if (file_.valid()) let_go(file_.get());
  if (folder_.valid()) let_go(folder_.get());
}

}  // namespace launcher::engine
