/*
 * Takes the release folder lock with flock on a descriptor of the folder itself, so no lock file
 * is needed. After each successful lock the path is compared with the locked folder, and the loop
 * starts again with a new descriptor if they differ.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "release/interrupt.h"
#include "release/release_folder.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

Result<launcher::UniqueFd> open_folder(const fs::path& out) {
  // O_CLOEXEC keeps a program started later from inheriting the descriptor and holding the lock
  // on.
  launcher::UniqueFd fd(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno).wrap(fmt::format("opening {}", out.string())));
  return fd;
}

}  // namespace

Result<FolderLock> lock_release_folder(const fs::path& out) {
  std::error_code ec;
  // Must be asked before create_directories, after which the folder exists either way.
  const bool created = !fs::exists(out, ec);
  fs::create_directories(out, ec);
  if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("creating {}", out.string())));
  for (;;) {
    Result<launcher::UniqueFd> fd = open_folder(out);
    if (!fd) return fail(fd.error());
    // Tried without blocking first, so the waiting message appears only when another run holds the
    // lock.
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fail(Error::from_errno(errno).wrap(fmt::format("locking {}", out.string())));
      std::fprintf(stderr,
                   "dunmarrow-make-release: another release is being written into %s; waiting for it to finish\n",
                   out.c_str());
      while (::flock(fd->get(), LOCK_EX) != 0) {
        // A signal ends flock with EINTR; the wait resumes unless check_interrupted reports an
        // interruption.
        if (errno != EINTR) return fail(Error::from_errno(errno).wrap(fmt::format("locking {}", out.string())));
        if (Status s = check_interrupted(); !s) return fail(s.error());
      }
    }
    // A run that failed on a folder it had made removes it again; a run that
    // waited for it then holds a lock on a folder that is gone, and starts over.
    struct stat locked {
    }, now{};
    // Inode numbers are unique only within one device, so both are compared.
    if (::fstat(fd->get(), &locked) == 0 && ::stat(out.c_str(), &now) == 0 && locked.st_ino == now.st_ino &&
        locked.st_dev == now.st_dev)
      return FolderLock(std::move(*fd), created);
    fs::create_directories(out, ec);
    if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("creating {}", out.string())));
  }
}

}  // namespace release
