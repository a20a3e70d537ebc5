// The chunk store, published and read with the launcher's own chunk code
// (src/delta), so a store the tool writes or checks is one launchers take.
#include "release/chunk_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/hex.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "delta/index.h"
#include "delta/publish.h"
#include "delta/store.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;
using launcher::Status;
using launcher::delta::Digest;

namespace release {

namespace {

// Gives the path under the store, without the "chunks/" prefix. unneeded_store_files compares
// these strings exactly with the paths it builds while listing, so folder, digest text and suffix
// must be spelled the same way in both places: "packs" and ".pack" give "packs/<digest>.pack".
std::string store_name(std::string_view folder, const Digest& digest, std::string_view suffix) {
  return fmt::format("{}/{}{}", folder, launcher::delta::digest_hex(digest), suffix);
}

// None when the text does not decode. add_needs and check_chunk_index turn that into an error,
// while a listed root in unneeded_store_files is passed over.
std::optional<Digest> digest_of(std::string_view hex) {
  Digest digest{};
  if (!launcher::hex_decode(hex, digest)) return std::nullopt;
  return digest;
}

// The store files (under the store) that the index with root `root` in
// `store` reaches: the root, its pages and the packs of its chunks.
Status add_needs(const fs::path& store, std::string_view root, std::set<std::string>& needed) {
  const std::optional<Digest> digest = digest_of(root);
  if (!digest) return fail(fmt::format("\"{}\" names no index root", root));
  // Read before anything is added: without the index its pages and packs are unknown, and going on
  // would make files in use look unneeded. So a failure here ends the whole search.
  Result<launcher::delta::Index> index = launcher::delta::read_stored_index(store, *digest);
  if (!index) return fail(index.error().wrap(fmt::format("reading the index {} in {}", root, store.string())));
  needed.insert(store_name("roots", *digest, ".root"));
  for (const launcher::delta::PageRef& page : index->pages) needed.insert(store_name("pages", page.digest, ".page"));
  for (const launcher::delta::Pack& pack : index->packs) needed.insert(store_name("packs", pack.digest, ".pack"));
  return {};
}

}  // namespace


// Splits the entries into files and folders, keeping their order within each, and leaves cutting,
// packing and writing to delta::publish. A failure is handed on as it came.
Result<ChunkIndex> publish_chunks(const std::vector<Entry>& entries, const fs::path& store) {
  std::vector<launcher::delta::GameFile> files;
  std::vector<std::string> folders;
  for (const Entry& e : entries) {
    if (e.folder) {
      folders.push_back(e.name);
    } else {
      // The name is the path inside the archive, the source is where the bytes lie on disk.
      files.push_back({e.name, e.source, e.executable});
    }
  }
  Result<launcher::delta::Published> published =
      launcher::delta::publish(std::move(files), std::move(folders), store);
  if (!published) return fail(published.error());
  const launcher::delta::Published& p = *published;
  // Filled by position, so this order must follow the fields of ChunkIndex. Nearly all are 64-bit
  // counts, and two swapped ones would still compile.
  return ChunkIndex{launcher::delta::digest_hex(p.root),
                    p.root_size,
                    p.files,
                    p.chunks,
                    p.new_chunks,
                    p.new_plain_bytes,
                    p.new_stored_bytes,
                    p.packs_written,
                    p.pages_written,
                    p.index_bytes};
}

// Gathers what the live roots and the kept releases reach, then lists the store files outside that
// set. It removes nothing itself, and any index that cannot be read gives an error instead of a
// list that is too long.
Result<std::vector<std::string>> unneeded_store_files(const fs::path& store, const std::vector<ListedRoot>& listed,
                                                      const std::vector<std::string>& live, const fs::path& live_store,
                                                      std::uint32_t keep) {
  // Shared by all roots: a pack or page that several releases use stays as long as one kept root
  // reaches it.
  std::set<std::string> needed;
  for (const std::string& root : live) {
    if (Status s = add_needs(live_store, root, needed); !s) return fail(s.error());
  }
  // The release being written is the latest: `keep - 1` more serials stay.
  std::set<std::uint64_t, std::greater<>> serials;
  // Newest first, and once per release: the lines of one release's platforms share a serial and
  // collapse into one here.
  for (const ListedRoot& r : listed) serials.insert(r.serial);
  std::set<std::uint64_t> kept;
  for (std::uint64_t serial : serials) {
    // The 1 stands for the release being written. With keep 3 and serials 9, 8 and 7 listed, 9 and
    // 8 are kept and the loop stops at 7; keep 0 and keep 1 both keep no listed serial.
    if (kept.size() + 1 >= keep) break;
    kept.insert(serial);
  }
  for (const ListedRoot& r : listed) {
    if (!kept.contains(r.serial)) continue;
    // A kept release whose root is gone needs nothing more that could stay.
    std::error_code ec;
    const std::optional<Digest> digest = digest_of(r.root_sha256);
    // Tested before add_needs, which would fail on a missing root and so stop every later prune.
    if (!digest || !fs::exists(launcher::delta::root_path(store, *digest), ec)) continue;
    if (Status s = add_needs(store, r.root_sha256, needed); !s) return fail(s.error());
  }
  std::vector<std::string> unneeded;
  for (const char* folder : {"packs", "pages", "roots"}) {
    std::error_code ec;
    // A folder that cannot be opened sets the error and skips the loop; the test below then lets a
    // missing folder pass as an empty one.
    for (fs::directory_iterator it(store / folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string relative = std::string(folder) + "/" + it->path().filename().string();
      // Only names of the store's own layout are candidates, so a stray file somebody put into
      // these folders is never reported as unneeded.
      if (is_store_file(std::string(CHUNKS) + "/" + relative) && !needed.contains(relative))
        unneeded.push_back(relative);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("listing {}", (store / folder).string())));
  }
  // Directory order is unspecified; sorting gives the same list for the same store.
  std::sort(unneeded.begin(), unneeded.end());
  return unneeded;
}

// Two kinds of failure: a bad root or page ends the check with an error, since the packs are known
// only from a complete index, while a bad pack is added to the faults and the next one is still
// checked.
Result<CheckedIndex> check_chunk_index(const StoreReader& reader, const std::string& root_sha256,
                                       std::uint64_t root_size, std::vector<std::string>& faults) {
  const std::optional<Digest> root_digest = digest_of(root_sha256);
  if (!root_digest) return fail(fmt::format("\"{}\" names no index root", root_sha256));
  const std::string root_name = fmt::format("{}/{}", CHUNKS, store_name("roots", *root_digest, ".root"));
  Result<std::optional<std::string>> root = reader.fetch(root_name, launcher::delta::MAX_ROOT_SIZE);
  if (!root) return fail(root.error().wrap(root_name));
  // The outer result tells of a failed fetch, the inner optional of a file that is not there.
  if (!*root) return fail(fmt::format("{} is missing", root_name));
  // A view into the text held by `root`, which must stay alive and unchanged until read_index is
  // done.
  const auto root_bytes = std::as_bytes(std::span(**root));
  if ((*root)->size() != root_size || launcher::delta::sha256_digest(root_bytes) != *root_digest)
    return fail(fmt::format("{} is {} bytes with sha256 {}; the manifest says {} bytes with sha256 {}", root_name,
                            (*root)->size(), launcher::sha256_hex(std::string_view(**root)), root_size, root_sha256));
  // The pages as the launcher reads them: the reader checks each one's size
  // and digest against the document that names it.
  auto pages = [&](const launcher::delta::PageRef& page) -> Result<std::vector<std::byte>> {
    const std::string name = fmt::format("{}/{}", CHUNKS, store_name("pages", page.digest, ".page"));
    Result<std::optional<std::string>> text = reader.fetch(name, launcher::delta::MAX_PAGE_SIZE);
    if (!text) return fail(text.error().wrap(name));
    if (!*text) return fail(fmt::format("{} is missing", name));
    const auto bytes = std::as_bytes(std::span(**text));
    // Named here, where the file is known; the reader would name the digest alone.
    if (bytes.size() != page.size || launcher::delta::sha256_digest(bytes) != page.digest)
      return fail(fmt::format("{} is {} bytes with sha256 {}; the index says {} bytes", name, bytes.size(),
                              launcher::sha256_hex(std::string_view(**text)), page.size));
    // Copied, because the fetched text dies with this call.
    return std::vector<std::byte>(bytes.begin(), bytes.end());
  };
  Result<launcher::delta::Index> index = launcher::delta::read_index(root_bytes, pages);
  if (!index) return fail(index.error().wrap(fmt::format("the launcher would refuse the index {}", root_name)));
  for (const launcher::delta::Pack& pack : index->packs) {
    const std::string name = fmt::format("{}/{}", CHUNKS, store_name("packs", pack.digest, ".pack"));
    // Packs are only hashed as stored; their chunks are not unpacked here.
    Result<std::pair<std::string, std::uint64_t>> found = reader.digest(name, pack.size);
    const std::string expected = launcher::delta::digest_hex(pack.digest);
    if (!found) {
      faults.push_back(fmt::format("{}: {}", name, found.error().chain_text()));
    } else if (found->second != pack.size || found->first != expected) {
      faults.push_back(fmt::format("{} is {} bytes with sha256 {}; the index says {} bytes with sha256 {}", name,
                                   found->second, found->first, pack.size, expected));
    }
  }
  // Returned even when packs were at fault, so success here does not mean a sound store: the
  // caller has to look at `faults` as well.
  return CheckedIndex{index->files.size(), index->packs.size(), index->pages.size()};
}

}  // namespace release
