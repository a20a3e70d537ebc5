#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "system/system.h"

namespace launcher::system {

namespace {

bool names_file(const std::filesystem::path& path, int fd) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Every byte of the open file `from` into `to`, from the start.
Status copy_bytes(int from, int to) {
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error::from_errno(errno));
    if (got == 0) return {};
    if (Status written = write_all(to, buffer, static_cast<std::size_t>(got)); !written) return written;
    at += got;
  }
}

}  // namespace

Result<KeptLauncher> KeptLauncher::keep(const std::filesystem::path& backup) {
  UniqueFd file(::open(backup.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(Error::from_errno(errno));
  return KeptLauncher(backup, std::move(file));
}

Status KeptLauncher::put_back(const std::filesystem::path& executable) {
  UniqueFd held = std::move(file_);
  if (!names_file(backup_, held.get())) {
    // The backup's name is gone (or names another file): the held bytes are
    // written under it again first, so that the previous launcher is there
    // should the move below fail too.
    Result<TempFile> copy = create_temp_file(backup_.parent_path());
    if (!copy) return fail(copy.error());
    Status written = copy_bytes(held.get(), copy->fd.get());
    if (written && ::fchmod(copy->fd.get(), 0755) != 0) written = fail(Error::from_errno(errno));
    if (written) written = sync_file(copy->fd.get());
    copy->fd.reset();
    if (written) written = replace_file(copy->path, backup_);
    if (!written) {
      (void)::unlink(copy->path.c_str());
      return written;
    }
  }
  return replace_file(backup_, executable);
}

}  // namespace launcher::system
