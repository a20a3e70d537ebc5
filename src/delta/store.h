// The chunk store in a release folder, where publish writes and a client
// fetches from:
//   packs/HEX.pack   chunks one after another, fetched by Range
//   pages/HEX.page   index pages
//   roots/HEX.root   index roots, one per platform and release
// HEX is the SHA-256 of the file's bytes, so every file is written once and
// never changes, and a cache may keep each for ever.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "delta/bytes.h"
#include "delta/index.h"

namespace launcher::delta {

std::filesystem::path pack_path(const std::filesystem::path& store, const Digest& digest);
std::filesystem::path page_path(const std::filesystem::path& store, const Digest& digest);
std::filesystem::path root_path(const std::filesystem::path& store, const Digest& digest);

// A page source reading `store`'s pages folder.
PageSource store_page_source(const std::filesystem::path& store);

// Reads the index whose root is named `root` from `store`, under the same
// checks as one from a server.
Result<Index> read_stored_index(const std::filesystem::path& store, const Digest& root);

// The plain bytes of `chunk` of `index`, read from its pack in `store` and
// checked against its digest.
Result<std::vector<std::byte>> read_stored_chunk(const std::filesystem::path& store, const Index& index,
                                                 const ChunkRef& chunk);

}  // namespace launcher::delta
