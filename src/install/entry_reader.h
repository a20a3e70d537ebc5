// What an archive reader hands to the extraction: one entry at a time, its
// name and declared size first, its bytes only once those passed the checks.
// Private to the install module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.h"

namespace launcher::install {

// What a reader knows about one entry before its data is read.
struct EntryInfo {
  std::string name;
  bool folder = false;
  bool executable = false;
  std::uint64_t declared_size = 0;
};

// The bytes of the current entry, opened only once its name and size passed.
class EntryData {
 public:
  virtual ~EntryData() = default;
  virtual Status open() = 0;
  // Returns 0 at the end of the entry.
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// Takes the entries: checks and writes each, and shows progress.
class EntrySink {
 public:
  virtual Status add_entry(const EntryInfo& entry, EntryData& data) = 0;
  // `consumed` archive bytes have been read so far.
  virtual void report(std::uint64_t consumed) = 0;

 protected:
  ~EntrySink() = default;
};

// Reads every entry of a tar.gz archive into `sink`, then the gzip stream to
// its end so its checksum and length are checked. Links, devices and
// non-UTF-8 names are refused. Each platform gives it (tar_reader_*.cpp); the
// Windows build, whose releases are ZIP archives, reads no tar.gz.
Status read_tar_gz(const std::filesystem::path& archive_path, EntrySink& sink);

}  // namespace launcher::install
