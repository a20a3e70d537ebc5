// The chunk index of one release for one platform: which files the game has
// and which stored chunks rebuild each of them, and the folders it ships
// empty, so a tree rebuilt from it is the tree its archive unpacks to.
//
// It is a small root document and content-addressed pages, each immutable and
// named by its SHA-256, so a client that kept the installed release's pages
// fetches only the pages that differ:
//   root        "DMXR", format 2, the chunk sizes, the file count and bytes,
//               the folders that hold no file nor another listed folder (in
//               byte order, their count and paths), and the file-table pages
//               (digest, size, file count each).
//   file table  "DMXF", format 2, files in byte order of their paths:
//               path, size, SHA-256, flags (1 = executable), then either
//               0 and the file's chunk list inline (files of a few chunks) or
//               the count of its chunk pages and, per page, its digest,
//               size, chunk count and plain bytes.
//   chunk page  "DMXC", format 2, one chunk list.
//   chunk list  runs of chunks that lie one after another in one pack: the
//               pack's digest and size, the first chunk's offset and the
//               chunk count; per chunk its digest, plain size and stored
//               size (see chunk_codec.h). Each next chunk starts where the
//               previous one ends.
// Every number is a varint, every digest 32 raw bytes, a path its length and
// UTF-8 bytes. A file's chunk list is split into pages where a chunk's digest
// meets a condition (see PAGE_END_MASK), so an insertion changes only the
// pages around it, and a file table page ends where a path's digest does.
//
// Read from a server, everything here is hostile: reading enforces the size
// and count caps below, the archive's path rules (letter-case clashes
// included) and size caps, and a consistent layout of every chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "delta/bytes.h"
#include "delta/chunker.h"

namespace launcher::delta {

inline constexpr std::uint64_t INDEX_FORMAT = 2;

// Caps for reading. A root lists its pages in a few bytes each; a chunk page
// holds at most MAX_PAGE_CHUNKS chunks (about 40 bytes each); a file-table
// page holds a file's page list, which for the largest file the archive
// allows is about 200 KiB at the default sizes.
inline constexpr std::size_t MAX_ROOT_SIZE = 1 << 20;
inline constexpr std::size_t MAX_PAGE_SIZE = 1 << 20;
// All pages and the root together: what a client holds in memory at most.
inline constexpr std::uint64_t MAX_INDEX_SIZE = 32u << 20;
inline constexpr std::size_t MAX_PAGE_CHUNKS = 512;
inline constexpr std::size_t MAX_TABLE_PAGE_FILES = 1024;
inline constexpr std::size_t MAX_PATH_BYTES = 4096;
// A pack is written with at most PACK_SIZE_CAP bytes (publish.h); a reader
// takes one up to four times that, so a later publisher may raise the cap.
inline constexpr std::uint64_t MAX_PACK_SIZE = std::uint64_t{1} << 30;
// Chunk sizes a root may declare: the chunker's ranges, narrowed so one
// chunk stays a small buffer and a page a small share of the data.
inline constexpr std::uint32_t MIN_CHUNK_MIN = 4 << 10;
inline constexpr std::uint32_t MAX_CHUNK_MAX = 4 << 20;

// A chunk list page ends after a chunk whose digest's first byte has these
// bits clear (one in 128, so a page holds about 128 chunks, 8 MiB of a file
// at 64 KiB chunks), or after MAX_PAGE_CHUNKS chunks.
inline constexpr std::uint8_t PAGE_END_MASK = 0x7f;
// A file table page ends after a file whose path's SHA-256 starts with a
// byte with these bits clear (one in 64), after MAX_TABLE_PAGE_FILES files, or
// once it holds TABLE_PAGE_BYTES.
inline constexpr std::uint8_t TABLE_END_MASK = 0x3f;
inline constexpr std::size_t TABLE_PAGE_BYTES = 64 << 10;
// A file of at most this many chunks, in one page, keeps its list inline in
// the file table: a page of its own would cost a request for a few bytes.
inline constexpr std::size_t INLINE_CHUNKS = 4;

struct Pack {
  Digest digest{};
  std::uint64_t size = 0;
  bool operator==(const Pack&) const = default;
};

struct ChunkRef {
  Digest digest{};
  std::uint32_t plain_size = 0;
  std::uint32_t pack = 0;  // into Index::packs
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  bool operator==(const ChunkRef&) const = default;
};

struct PageRef {
  Digest digest{};
  std::uint64_t size = 0;
  bool operator==(const PageRef&) const = default;
};

struct IndexFile {
  std::string path;  // "Dunmarrow/..."
  std::uint64_t size = 0;
  Digest sha256{};
  bool executable = false;
  std::vector<ChunkRef> chunks;
};

struct Index {
  ChunkSizes sizes;
  std::vector<IndexFile> files;  // in byte order of their paths
  // The folders ("Dunmarrow/...", no trailing "/") that hold no file and no
  // other folder listed here, in byte order: creating these (with their
  // parents) and the files' folders gives every folder of the release.
  std::vector<std::string> folders;
  std::vector<Pack> packs;       // each once, in the order first met
  // Every page read for this index, table pages first; with the root, the
  // index's whole size.
  std::vector<PageRef> pages;
  std::uint64_t root_size = 0;
};

// Gives the bytes of the page named `page` (its size is said by the document
// that names it). read_index checks the size and the SHA-256 of what it gets.
using PageSource = std::function<Result<std::vector<std::byte>>(const PageRef& page)>;

// Told the pages the reader is about to ask for, one after another, before
// it asks: a source far away fetches them all at once instead of one round
// trip each. What it fetched is checked when the reader asks for it.
using PagesAhead = std::function<void(std::span<const PageRef> pages)>;

// Reads and checks a root and every page it reaches.
Result<Index> read_index(std::span<const std::byte> root, const PageSource& pages, const PagesAhead& ahead = {});

// The encoded documents of an index (what publish writes).
struct EncodedIndex {
  std::string root;
  std::vector<std::string> pages;  // each stored under the hex of its SHA-256
};

// Encodes `index` (files sorted by path, chunks placed in packs) into its
// root and pages. The same index gives the same bytes.
EncodedIndex encode_index(const Index& index);

}  // namespace launcher::delta
