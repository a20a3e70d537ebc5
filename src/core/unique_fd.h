// An owned file descriptor (the C runtime's, which wraps a handle on
// Windows) and the few file calls the core needs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace launcher {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR.
Status write_all(int fd, const void* data, std::size_t size);
inline Status write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }
// Flushes the file's data to the disk.
Status sync_file(int fd);
// Flushes a folder's entries (after a rename or create) to the disk. Some
// file systems cannot flush a folder at all and refuse with EINVAL; there the
// call succeeds and the first such refusal in the process is logged. Any
// other failure is the system's error.
Status sync_folder(const std::filesystem::path& folder);
// Reads a whole file into memory; the system's error when it cannot.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Opens (creating when missing) a file that every write appends to; an
// invalid descriptor when it cannot be opened.
UniqueFd open_for_appending(const std::filesystem::path& path);

}  // namespace launcher
