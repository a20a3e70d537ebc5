/*
 * Implements the platform calls for Linux directly on system calls. Both creation functions turn
 * EEXIST into an ordinary "taken" result, which makes the callers draw another name, and report
 * any other errno as an error.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/atomic_file.h"
#include "core/atomic_file_system.h"

namespace launcher {
namespace atomic_file_system {

void fill_random(std::span<unsigned char> bytes) {
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it already has.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

Result<std::optional<UniqueFd>> create_new_file(const std::filesystem::path& path) {
  // O_EXCL makes the existence check and the creation one step, so two processes cannot both get
  // the same name.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == EEXIST) return std::nullopt;
  return fail(Error::from_errno(errno));
}

Result<bool> create_new_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(Error::from_errno(errno));
}

void remove_file_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace atomic_file_system

Status flush_file(const std::filesystem::path& path) {
  // Linux flushes through a read-only descriptor too, so write permission is not needed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  return sync_file(fd.get());
}

}  // namespace launcher
