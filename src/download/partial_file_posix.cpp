/*
 * Keeps the partial file behind a POSIX descriptor stored in native_. Reads and writes pass their
 * own offset to pread and pwrite, so no call depends on a shared file position or moves it. Calls
 * that a signal interrupts are repeated where the code checks for EINTR; other failures turn errno
 * into an error at once, before a later call can overwrite it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "download/partial_file.h"

namespace launcher::download {

namespace {

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

}  // namespace

Result<PartialFile> PartialFile::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  return PartialFile(fd);
}

void PartialFile::close() {
  // native_ becomes -1 before the descriptor is closed, so closing again, or destroying a closed
  // file, does nothing.
  if (native_ >= 0) ::close(fd_of(std::exchange(native_, -1)));
}

Result<std::uint64_t> PartialFile::length() const {
  struct stat st {};
  if (::fstat(fd_of(native_), &st) != 0) return fail(Error::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> PartialFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  for (;;) {
    // A short read is returned as it is; the caller advances the offset.
    ssize_t n = ::pread(fd_of(native_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
}

Status PartialFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_of(native_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // pwrite may take only part: after 4096 of 10000 bytes at offset 0, the next pass writes 5904
    // at offset 4096.
    offset += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status PartialFile::truncate(std::uint64_t length) {
  // A length past the end extends the file with zeros.
  if (::ftruncate(fd_of(native_), static_cast<off_t>(length)) != 0) return fail(Error::from_errno(errno));
  return {};
}

void PartialFile::start_write_back(std::uint64_t offset, std::uint64_t length) const {
#if defined(__linux__)
  (void)::sync_file_range(fd_of(native_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

Status PartialFile::flush() {
  if (::fsync(fd_of(native_)) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status remove_partial_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace launcher::download
