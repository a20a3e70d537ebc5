// The chunk index reader on hostile bytes. Pages are named by their SHA-256,
// which random input never matches, so the first byte picks which document
// the rest of the input is: the root (its pages, when it names any, come from
// a small valid index), a file-table page or a chunk page (named by a root and
// a table made here around it).
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "delta/bytes.h"
#include "delta/index.h"

namespace {

using launcher::delta::ByteWriter;
using launcher::delta::Digest;

Digest digest_of(std::span<const std::byte> bytes) { return launcher::delta::sha256_digest(bytes); }

void header(ByteWriter& out, const char* magic) {
  out.raw(magic);
  out.varint(launcher::delta::INDEX_FORMAT);
}

void sizes(ByteWriter& out) {
  for (std::uint64_t v : {16u << 10, 64u << 10, 256u << 10, 1u}) out.varint(v);
}

std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A valid index of two files, one of them on chunk pages, whose pages a
// fuzzed root may name (fuzz/seeds/delta_read_index/root is its root).
const launcher::delta::EncodedIndex& valid_index() {
  static const launcher::delta::EncodedIndex encoded = [] {
    launcher::delta::Index index;
    index.sizes = {16 << 10, 64 << 10, 256 << 10, 1};
    index.packs = {{Digest{1}, 1 << 20}};
    std::uint64_t offset = 0;
    for (const char* path : {"Dunmarrow/a.bin", "Dunmarrow/data/b.bin"}) {
      launcher::delta::IndexFile file;
      file.path = path;
      for (int i = 0; i < (file.path.size() > 16 ? 10 : 2); ++i) {
        launcher::delta::ChunkRef chunk{Digest{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(path[10])},
                                        20000, 0, offset, 20000};
        offset += 20000;
        file.size += 20000;
        file.chunks.push_back(chunk);
      }
      index.files.push_back(file);
    }
    return launcher::delta::encode_index(index);
  }();
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto input = std::as_bytes(std::span(data, size)).subspan(3);
  const int mode = data[0] % 3;
  // The count of files of a fuzzed table page, or of chunks of a fuzzed
  // chunk page, and the size of the file the chunk page holds.
  const std::uint64_t count = data[1] + 1;
  const std::uint64_t file_size = std::uint64_t{data[2]} * 20000;

  std::map<Digest, std::string> pages;
  std::string root;
  if (mode == 0) {
    root = as_text(input);
    for (const std::string& page : valid_index().pages) pages[digest_of(std::as_bytes(std::span(page)))] = page;
  } else {
    std::string table;
    if (mode == 1) {
      table = as_text(input);
    } else {
      pages[digest_of(input)] = as_text(input);
      ByteWriter t;
      header(t, "DMXF");
      t.varint(1);
      t.text("Dunmarrow/data/world.pak");
      t.varint(file_size);
      t.digest(Digest{});
      t.varint(0);
      t.varint(1);
      t.digest(digest_of(input));
      t.varint(input.size());
      t.varint(count);
      t.varint(file_size);
      table = t.take();
    }
    const auto table_bytes = std::as_bytes(std::span(table));
    pages[digest_of(table_bytes)] = table;
    ByteWriter r;
    header(r, "DMXR");
    sizes(r);
    r.varint(mode == 1 ? count : 1);
    r.varint(file_size);
    r.varint(0);  // no empty folders
    r.varint(1);
    r.digest(digest_of(table_bytes));
    r.varint(table.size());
    r.varint(mode == 1 ? count : 1);
    root = r.take();
  }
  auto index = launcher::delta::read_index(
      std::as_bytes(std::span(root)), [&](const launcher::delta::PageRef& ref)
                                          -> launcher::Result<std::vector<std::byte>> {
        auto it = pages.find(ref.digest);
        if (it == pages.end()) return launcher::fail("no such page");
        const auto bytes = std::as_bytes(std::span(it->second));
        return std::vector<std::byte>(bytes.begin(), bytes.end());
      });
  (void)index;
  return 0;
}
