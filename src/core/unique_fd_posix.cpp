/*
 * Implements the descriptor owner and the file calls on POSIX system calls. Failures are returned
 * as errors built from errno, which is read straight after the failing call. Reads and writes loop
 * because one call may move fewer bytes than asked or be interrupted by a signal.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/log.h"
#include "core/unique_fd.h"

namespace launcher {

// The old descriptor is closed before the new one is stored, so passing the one already held would
// leave a closed number here.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // A short write moves on by what was taken: 4096 of 10000 bytes leaves 5904 for the next
    // round.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status sync_file(int fd) {
  if (::fsync(fd) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(Error::from_errno(errno));
  if (::fsync(dir.get()) == 0) return {};
  if (errno != EINVAL) return fail(Error::from_errno(errno));
  // Such a file system writes folder entries out on its own schedule; there
  // is nothing better to do than go on, and saying so once is enough.
  static std::atomic<bool> logged{false};
  // The exchange lets one thread alone see false, so concurrent calls still log once.
  if (!logged.exchange(true)) {
    log::warn("dunmarrow_launcher",
              "folder {} cannot be flushed to disk on this file system; going on without folder flushes",
              folder.string());
  }
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // Zero bytes means end of file, so the size need not be known beforehand.
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

UniqueFd open_for_appending(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

}  // namespace launcher
