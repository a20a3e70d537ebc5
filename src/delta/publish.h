// Publishing a game tree into a chunk store (store.h): the files are cut into
// content-defined chunks, the chunks the store does not hold yet are appended
// to new packs, and an index root and its pages name them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "delta/bytes.h"
#include "delta/chunk_codec.h"
#include "delta/chunker.h"

namespace launcher::delta {

// DEFAULT_CHUNK_SIZES: 64 KiB on average, at least 16 KiB, at most 256 KiB,
// normalization 1. Measured with bench/chunk_size_bench on 256 MiB of random
// data, new bytes averaged over eight places per edit (64 KiB inserted with
// 4 KiB overwritten elsewhere; 1 MiB inserted):
//  - 32 KiB chunks move the fewest bytes (about 190 KB and 1.12 MB), but at
//    about 40 bytes a chunk the index would take 0.1 % of the game, the most
//    it may take, and twice the requests;
//  - 128 KiB chunks re-send 8 to 11 times the 68 KiB of the small edit, and
//    1 MiB inserted costs 1.22 to 1.30 MiB before any index byte;
//  - at 64 KiB, min = avg/4 with normalization 1 moved the least on both
//    edits (303 KB, 1.175 MB). The plain cut (normalization 0) did not do
//    better here at 64 KiB with either minimum (359 to 378 KB): with one mask
//    its chunks average about min + avg, so the chunks around an edit are
//    larger. At 32 KiB the two were within the noise of eight places.
inline constexpr ChunkSizes DEFAULT_CHUNK_SIZES{16 << 10, 64 << 10, 256 << 10, 1};

// Packs hold at most 256 MiB. A client fetches ranges, never a whole pack, so
// a pack's size costs players nothing; a smaller one wastes less of the store
// when a pack is kept for a few chunks that a later release still needs, and
// stays below what common CDNs cache per object (512 MB on some plans),
// well inside the 1–2 GB that content stores use at most.
inline constexpr std::uint64_t PACK_SIZE_CAP = 256u << 20;

struct PublishOptions {
  ChunkSizes sizes = DEFAULT_CHUNK_SIZES;
  std::uint64_t pack_size_cap = PACK_SIZE_CAP;
  int compression_level = CHUNK_COMPRESSION_LEVEL;
};

struct Published {
  Digest root{};               // the root's SHA-256, which names it
  std::uint64_t root_size = 0;
  std::uint64_t files = 0;
  std::uint64_t empty_folders = 0;  // folders listed in the index
  std::uint64_t bytes = 0;     // of all files
  std::uint64_t chunks = 0;    // distinct chunks of this release
  std::uint64_t new_chunks = 0;        // stored by this publish
  std::uint64_t new_plain_bytes = 0;   // their plain bytes
  std::uint64_t new_stored_bytes = 0;  // and their stored bytes
  std::uint64_t packs_written = 0;
  std::uint64_t index_bytes = 0;       // root and every page of this release
  std::uint64_t pages_written = 0;     // pages the store did not hold yet
};

// Publishes `tree` (the extracted game: every file under "Dunmarrow/",
// regular files and folders only, names under the archive's rules) into the
// chunk store `store`, creating its folders. The index lists the tree's empty
// folders too, so an update rebuilds them. Chunks that an index already in
// the store names are not stored again. The same tree into the same store
// gives the same bytes. Files are read in pieces, never whole; memory grows
// with the number of chunks only (about 100 bytes each).
Result<Published> publish(const std::filesystem::path& tree, const std::filesystem::path& store,
                          const PublishOptions& options = {});

// One file of a game to publish: its path in the index ("Dunmarrow/..."),
// where its bytes are read, and whether it is executable.
struct GameFile {
  std::string path;
  std::filesystem::path source;
  bool executable = false;
};

// Publishes `files` and `folders` as publish(tree) publishes a tree's, for a
// caller that has listed the game itself (the release tool, which publishes
// exactly the files, marks and folders its archive holds). Folders are named
// as files are, with or without the archive's trailing "/"; the index keeps
// those that hold nothing else listed. All are sorted and checked as a
// tree's are.
Result<Published> publish(std::vector<GameFile> files, std::vector<std::string> folders,
                          const std::filesystem::path& store, const PublishOptions& options = {});

}  // namespace launcher::delta
