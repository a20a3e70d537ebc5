/*
 * Maps digests to file paths in a store folder and reads indexes and chunks back from them. An
 * index read hashes the root first, then parses it, pulling each page through the page source; a
 * chunk of that index is then cut out of its pack and decoded. Nothing is cached, so each read
 * opens its file anew.
 */
#include "delta/store.h"

#include <fstream>

#include "core/unique_fd.h"
#include "delta/chunk_codec.h"

namespace launcher::delta {
namespace {

Result<std::vector<std::byte>> read_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::io("cannot open " + path.string(), IoCategory::not_found));
  std::vector<std::byte> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that ends before offset + size gives a short count, so a partial buffer is never
  // returned.
  if (static_cast<std::uint64_t>(in.gcount()) != size) return fail(Error::corrupt("truncated " + path.string()));
  return bytes;
}

}  // namespace

std::filesystem::path pack_path(const std::filesystem::path& store, const Digest& digest) {
  return store / "packs" / (digest_hex(digest) + ".pack");
}

std::filesystem::path page_path(const std::filesystem::path& store, const Digest& digest) {
  return store / "pages" / (digest_hex(digest) + ".page");
}

std::filesystem::path root_path(const std::filesystem::path& store, const Digest& digest) {
  return store / "roots" / (digest_hex(digest) + ".root");
}

PageSource store_page_source(const std::filesystem::path& store) {
  // The path is captured by copy, so the source may outlive the argument.
  return [store](const PageRef& page) -> Result<std::vector<std::byte>> {
    return read_range(page_path(store, page.digest), 0, page.size);
  };
}

Result<Index> read_stored_index(const std::filesystem::path& store, const Digest& root) {
  auto bytes = read_whole_file(root_path(store, root));
  if (!bytes) return fail(bytes.error());
  const auto span = std::as_bytes(std::span(*bytes));
  if (sha256_digest(span) != root) return fail(Error::checksum_mismatch().wrap("index root " + digest_hex(root)));
  return read_index(span, store_page_source(store));
}

Result<std::vector<std::byte>> read_stored_chunk(const std::filesystem::path& store, const Index& index,
                                                 const ChunkRef& chunk) {
  // chunk.pack is a position in this index's own pack list, so both must belong together. Offset
  // 100 with stored size 40 reads pack bytes 100 to 139.
  auto stored = read_range(pack_path(store, index.packs[chunk.pack].digest), chunk.offset, chunk.stored_size);
  if (!stored) return fail(stored.error());
  return decode_chunk(*stored, chunk.plain_size, chunk.digest);
}

}  // namespace launcher::delta
