// A build of the tool whose chunk store code lacks Zstandard (the Windows
// build, for now): it publishes the archives alone and says so, and it cannot
// read a chunk index to check or prune one.
#include <fmt/format.h>

#include "release/chunk_store.h"

using launcher::fail;
using launcher::Result;

namespace release {

namespace {

constexpr std::string_view NOT_BUILT = "this build of dunmarrow-make-release does not publish chunks yet";

}  // namespace

bool publishes_chunks() { return false; }

Result<ChunkIndex> publish_chunks(const std::vector<Entry>&, const std::filesystem::path&) {
  return fail(std::string(NOT_BUILT));
}

Result<std::vector<std::string>> unneeded_store_files(const std::filesystem::path&, const std::vector<ListedRoot>&,
                                                      const std::vector<std::string>&, const std::filesystem::path&,
                                                      std::uint32_t) {
  return fail(std::string(NOT_BUILT));
}

Result<CheckedIndex> check_chunk_index(const StoreReader&, const std::string&, std::uint64_t,
                                       std::vector<std::string>&) {
  return fail(fmt::format("{}, nor read a chunk index", NOT_BUILT));
}

}  // namespace release
