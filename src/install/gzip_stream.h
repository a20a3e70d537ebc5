// A gzip stream read from a file through a fixed 32 KiB input buffer and
// inflated with ISA-L (several times faster than zlib), member after member.
// The gzip header is parsed and every member's CRC-32 and length are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/unique_fd.h"

struct inflate_state;

namespace launcher::install {

class GzipStream {
 public:
  explicit GzipStream(UniqueFd file);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The next inflated bytes (valid until the next call); empty at the end of
  // the stream. Damaged or truncated data is an error.
  Result<std::span<const std::byte>> next();
  // Compressed bytes read from the file so far.
  std::uint64_t consumed() const { return consumed_; }

 private:
  Status fill();

  UniqueFd file_;
  std::unique_ptr<inflate_state> state_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::uint64_t consumed_ = 0;
  bool end_of_file_ = false;
  bool member_done_ = false;
  bool started_ = false;
};

}  // namespace launcher::install
