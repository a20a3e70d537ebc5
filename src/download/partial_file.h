// The partial file of a download: a plain file opened for reading and writing,
// created when missing and never truncated on open, so whatever an earlier run
// left behind can be resumed. Each platform provides partial_file_x.cpp with
// these operations; failures are the system's error (Error::io with its
// category, so "disk full" and "access denied" stay recognisable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "core/error.h"

namespace launcher::download {

class PartialFile {
 public:
  // Creates missing parent folders, then opens or creates `path`.
  static Result<PartialFile> open(const std::filesystem::path& path);

  PartialFile() = default;  // closed

  PartialFile(PartialFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  PartialFile& operator=(PartialFile&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }

  Result<std::uint64_t> length() const;
  // Reads up to `buffer.size()` bytes at `offset`; 0 at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;
  // Writes every byte at `offset`.
  Status write_at(std::uint64_t offset, std::span<const std::byte> bytes);
  Status truncate(std::uint64_t length);
  // Asks the system to start writing a written range out to disk, without
  // waiting, so that the final flush of a large download does not wait for
  // all of it at once. A hint: ignored where the platform has no such call;
  // errors show up in the flush. May be called from another thread while
  // this one writes, but not while the file is closed or moved.
  void start_write_back(std::uint64_t offset, std::uint64_t length) const;
  // Flushes the file's data to the disk.
  Status flush();
  void close();

 private:
  explicit PartialFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;  // the platform's file handle; -1 once closed
};

// Deletes the partial file at `path`: never a folder, and on Windows after
// waiting briefly for a scanner that holds the new file.
Status remove_partial_file(const std::filesystem::path& path);

}  // namespace launcher::download
