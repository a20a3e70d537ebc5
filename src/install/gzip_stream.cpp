/*
 * Inflates a file piece by piece on demand: next() refills the input buffer when it is empty,
 * moves on to a following member when one has ended, and inflates until there are bytes to return.
 * The inflate state, both buffers and the flags carry over between calls.
 */
#include "install/gzip_stream.h"

#include <isa-l/igzip_lib.h>

#include "install/files.h"

namespace launcher::install {
namespace {

constexpr std::size_t kInputSize = 32'768;
constexpr std::size_t kOutputSize = 131'072;

Error gzip_error(int code) {
  switch (code) {
    case ISAL_INVALID_WRAPPER:
      return Error("not in gzip format");
    case ISAL_UNSUPPORTED_METHOD:
      return Error("unsupported gzip compression method");
    case ISAL_INCORRECT_CHECKSUM:
      return Error("gzip checksum mismatch");
    case ISAL_NEED_DICT:
      return Error("gzip stream needs a preset dictionary");
    default:
      return Error("damaged gzip data");
  }
}

}  // namespace

GzipStream::GzipStream(UniqueFd file)
    : file_(std::move(file)),
      state_(std::make_unique<inflate_state>()),
      in_(std::make_unique<std::uint8_t[]>(kInputSize)),
      out_(std::make_unique<std::uint8_t[]>(kOutputSize)) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP;
}

GzipStream::~GzipStream() = default;

// Overwrites the input buffer, so it may run only once avail_in is 0. A short read is normal; only
// a read of 0 bytes marks the end of the file.
Status GzipStream::fill() {
  auto n = read_some(file_, std::span(reinterpret_cast<std::byte*>(in_.get()), kInputSize));
  if (!n) return fail(n.error());
  consumed_ += *n;
  end_of_file_ = *n == 0;
  state_->next_in = in_.get();
  state_->avail_in = static_cast<std::uint32_t>(*n);
  return {};
}

Result<std::span<const std::byte>> GzipStream::next() {
  for (;;) {
    if (state_->avail_in == 0 && !end_of_file_) {
      if (auto s = fill(); !s) return fail(s.error());
    }
    if (member_done_) {
      // Another member may follow; anything else ends the stream, as gzip does.
      if (state_->avail_in == 0 || state_->next_in[0] != 0x1f) return std::span<const std::byte>{};
      isal_inflate_reset(state_.get());
      state_->crc_flag = ISAL_GZIP;
      member_done_ = false;
    }
    if (state_->avail_in == 0 && end_of_file_) {
      if (!started_) return std::span<const std::byte>{};  // an empty file holds no archive
      return fail("unexpected end of gzip data");
    }
    started_ = true;
    // Each pass writes from the start of the buffer again, which is why an earlier span becomes
    // invalid.
    state_->next_out = out_.get();
    state_->avail_out = static_cast<std::uint32_t>(kOutputSize);
    const int r = isal_inflate(state_.get());
    // ISAL_NEED_DICT is not negative, so it needs its own test.
    if (r < 0 || r == ISAL_NEED_DICT) return fail(gzip_error(r));
    // Only noted here, so that the member's last bytes are returned before the next one starts.
    if (state_->block_state == ISAL_BLOCK_FINISH) member_done_ = true;
    const std::size_t produced = kOutputSize - state_->avail_out;
    // A pass may yield nothing, and an empty span would mean the end of the stream, so the loop
    // goes on.
    if (produced > 0) return std::span<const std::byte>(reinterpret_cast<const std::byte*>(out_.get()), produced);
  }
}

}  // namespace launcher::install
