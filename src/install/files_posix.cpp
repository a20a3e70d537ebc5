#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/atomic_file.h"
#include "install/files.h"

namespace launcher::install {
Result<UniqueFd> create_new_file(const std::filesystem::path& path, bool executable) {
  const mode_t mode = executable ? 0755 : 0644;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  return fd;
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted under a listed name must not hang the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno));
  // A folder opens without error for reading, so it has to be refused here. The successful fstat
  // leaves no errno to report, hence the chosen codes.
  if (!S_ISREG(st.st_mode)) return fail(Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Clears O_NONBLOCK again now that the file is known to be regular; close-on-exec is a
  // descriptor flag and stays set.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return fail(Error::from_errno(errno));
  return fd;
}

Result<std::uint64_t> file_length(const UniqueFd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// A signal restarts the read. Short reads are passed on as they are, so callers loop until 0; an
// empty buffer would also give 0.
Result<std::size_t> read_some(const UniqueFd& file, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
}

Result<std::size_t> read_at(const UniqueFd& file, std::uint64_t offset, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
}

// Offset 0 with length 0 covers the file up to its end.
void start_writeback(const UniqueFd& file) { (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

// The sync needs the open descriptor, so it comes first; release() gives up ownership so that the
// destructor cannot close the same number again.
Status flush_and_close(UniqueFd file) {
  if (auto s = sync_file(file.get()); !s) return s;
  // close() can report a deferred write error (NFS, quota); it must not be lost.
  if (::close(file.release()) != 0) return fail(Error::from_errno(errno));
  return {};
}

std::size_t open_file_budget() {
  constexpr rlim_t kMost = 64;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  // An eighth leaves the rest to the archive, the network and the log.
  return static_cast<std::size_t>(std::clamp<rlim_t>(limit.rlim_cur / 8, 2, kMost));
}

Status create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status make_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

bool is_real_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

Status remove_folder_if_empty(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    return fail(Error::from_errno(errno));
  }
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Both paths must be on the same file system, and a folder at `to` must be empty.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

Result<SharedAs> clone_link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return fail(Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error::from_errno(EINVAL));
  {
    // The clone gets the source's permission bits, as a link and a copy do.
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!target.valid()) return fail(Error::from_errno(errno));
    // Any refusal (ext4 and tmpfs have no clones, none crosses file systems)
    // leaves the link or the copy to try; the new empty file goes first.
    if (::ioctl(target.get(), FICLONE, source.get()) == 0) {
      if (auto s = flush_and_close(std::move(target)); !s) {
        (void)::unlink(to.c_str());
        return fail(s.error());
      }
      return SharedAs::clone;
    }
  }
  if (::unlink(to.c_str()) != 0) return fail(Error::from_errno(errno));
  if (::link(from.c_str(), to.c_str()) == 0) return SharedAs::link;
  // EEXIST is a real failure; a file system without links or another device gets a copy.
  if (errno == EEXIST) return fail(Error::from_errno(errno));
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec)) {
    return fail(Error::from_error_code(ec));
  }
  // Like an assembled file, the copy is on disk before the version is switched to.
  if (auto s = flush_file(to); !s) return fail(s.error());
  return SharedAs::copy;
}

std::string zip_file_name(const std::filesystem::path& path) { return path.string(); }

}  // namespace launcher::install
