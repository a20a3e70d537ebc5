#include "delta/chunk_codec.h"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>

namespace launcher::delta {
namespace {

struct DContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct CContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// A chunk is at most 16 MiB (the chunker's largest maximum), so a frame never
// needs a larger window; a frame asking for one is refused before it
// allocates.
constexpr int MAX_WINDOW_LOG = 24;

}  // namespace

std::string encode_chunk(std::span<const std::byte> plain, int level) {
  const std::string raw(reinterpret_cast<const char*>(plain.data()), plain.size());
  std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
  if (!context) return raw;
  // The checksum is left out: the chunk's SHA-256 is checked after decoding.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t size = ZSTD_compress2(context.get(), frame.data(), frame.size(), plain.data(), plain.size());
  if (ZSTD_isError(size) || size >= plain.size()) return raw;
  frame.resize(size);
  return frame;
}

Result<std::vector<std::byte>> decode_chunk(std::span<const std::byte> stored, std::uint32_t plain_size,
                                            const Digest& digest) {
  if (stored.size() > plain_size) {
    return fail(Error::corrupt(fmt::format("stored chunk of {} bytes is larger than its {} plain bytes", stored.size(),
                                           plain_size)));
  }
  std::vector<std::byte> plain;
  if (stored.size() == plain_size) {
    plain.assign(stored.begin(), stored.end());
  } else {
    std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
    if (!context) return fail("out of memory for a chunk decoder");
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
    plain.resize(plain_size);
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    ZSTD_outBuffer out{plain.data(), plain.size(), 0};
    std::size_t left = 1;
    while (in.pos < in.size && out.pos < out.size) {
      left = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(left)) {
        return fail(Error::corrupt(fmt::format("chunk does not decompress: {}", ZSTD_getErrorName(left))));
      }
      if (left == 0) break;
    }
    if (left != 0 && out.pos == out.size) {
      // The buffer is full but the frame goes on: one more byte of room shows
      // whether it ends here or expands past the declared size.
      std::byte probe{};
      ZSTD_outBuffer extra{&probe, 1, 0};
      left = ZSTD_decompressStream(context.get(), &extra, &in);
      if (ZSTD_isError(left) || extra.pos != 0) {
        return fail(Error::corrupt(fmt::format("chunk expands past its {} plain bytes", plain_size)));
      }
    }
    if (left != 0 || out.pos != out.size) {
      return fail(Error::corrupt(fmt::format("chunk decompresses to {} bytes, not {}", out.pos, plain_size)));
    }
    if (in.pos != in.size) return fail(Error::corrupt("stored chunk has bytes after its frame"));
  }
  if (sha256_digest(plain) != digest) return fail(Error::checksum_mismatch().wrap("chunk " + digest_hex(digest)));
  return plain;
}

}  // namespace launcher::delta
