// The chunk store a release folder publishes beside its archives, in its
// folder "chunks": the files of every platform's game cut into chunks, kept
// in packs, and one index per platform and release, whose root the manifest's
// platform entry names. Launchers holding an older release fetch from it only
// the chunks they lack; older launchers never look at it.
//
// Packs, pages and roots are named after their content and written once, so
// the store grows by what each release adds. The list file "releases.txt"
// says which roots each release published, oldest first, one line per
// platform: "SERIAL VERSION PLATFORM ROOT_SHA256 ROOT_SIZE". It is how a later
// run knows the last releases when it removes packs no recent release needs
// (--prune-packs); launchers never read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "release/game_folder.h"

namespace release {

inline constexpr std::string_view CHUNKS = "chunks";
inline constexpr std::string_view RELEASES_LIST = "releases.txt";

// One platform's index as a release publishes it.
struct ChunkIndex {
  std::string root_sha256;  // lower-case hex: the root's name and the manifest's "index" digest
  std::uint64_t root_size = 0;
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;            // distinct chunks of this release
  std::uint64_t new_chunks = 0;        // chunks the store did not hold before
  std::uint64_t new_plain_bytes = 0;   // their bytes
  std::uint64_t new_stored_bytes = 0;  // and what they take in the new packs
  std::uint64_t packs_written = 0;
  std::uint64_t pages_written = 0;
  std::uint64_t index_bytes = 0;  // the root and its pages
};

// Publishes the files among `entries` (the game as its archive holds it,
// executable marks included) into the chunk store `store`, storing only
// chunks that no index already in the store names.
launcher::Result<ChunkIndex> publish_chunks(const std::vector<Entry>& entries, const std::filesystem::path& store);

// Copies what a publish reads from `store` (its roots and pages, never its
// packs) into `copy`, so that a dry run publishes there and sees what would
// be new.
launcher::Status copy_store_indexes(const std::filesystem::path& store, const std::filesystem::path& copy);

// A line of the list file.
struct ListedRoot {
  std::uint64_t serial = 0;
  std::string version;
  std::string platform;
  std::string root_sha256;
  std::uint64_t root_size = 0;
  bool operator==(const ListedRoot&) const = default;
};

// The list file of `store`; empty when there is none. A line that is not one
// the tool writes is an error naming it.
launcher::Result<std::vector<ListedRoot>> read_releases_list(const std::filesystem::path& store);
std::string releases_list_text(const std::vector<ListedRoot>& roots);

// The store files (paths under the store, "/" separators) that neither the
// roots of the `keep` latest releases in `listed` (by serial; the release
// being written counts among them) nor `live` need: every root, page and pack
// they reach stays. `live` roots are read from `live_store` (the store itself,
// or a dry run's copy); the rest from `store`. A root that no line lists is
// taken as older than every listed one.
launcher::Result<std::vector<std::string>> unneeded_store_files(const std::filesystem::path& store,
                                                                const std::vector<ListedRoot>& listed,
                                                                const std::vector<std::string>& live,
                                                                const std::filesystem::path& live_store,
                                                                std::uint32_t keep);

// The chunk store as it was before a run wrote into it (the files of its
// folders and its list file), to put it back when the run fails.
class StoreSnapshot {
 public:
  static StoreSnapshot of(const std::filesystem::path& store);
  // Removes what was added since, and puts the list file back.
  void restore() const;

 private:
  std::filesystem::path store_;
  bool existed_ = false;
  std::set<std::filesystem::path> files_;
  std::optional<std::string> list_text_;
};

// Whether `relative` (a path under the release folder, "/" separators) is a
// file of the chunk store's layout: a content-named pack, page or root, or
// the list file.
bool is_store_file(std::string_view relative);

// Checks the index whose root is `root_sha256` and `root_size` as a launcher
// would read it, with `fetch` giving a store file's bytes ("chunks/roots/…",
// at most `limit` bytes; none when missing) and `digest` a store file's
// SHA-256 and size as it is stored. Every page must match its digest and
// every pack the index names must be there with its size and SHA-256. The
// faults found go into `faults`; the index's own counts are returned.
struct CheckedIndex {
  std::uint64_t files = 0;
  std::uint64_t packs = 0;
  std::uint64_t pages = 0;
};
struct StoreReader {
  virtual ~StoreReader() = default;
  virtual launcher::Result<std::optional<std::string>> fetch(const std::string& relative, std::size_t limit) const = 0;
  // The SHA-256 (lower-case hex) and size of the file, which should be `size` bytes.
  virtual launcher::Result<std::pair<std::string, std::uint64_t>> digest(const std::string& relative,
                                                                         std::uint64_t size) const = 0;
};
launcher::Result<CheckedIndex> check_chunk_index(const StoreReader& reader, const std::string& root_sha256,
                                                 std::uint64_t root_size, std::vector<std::string>& faults);

}  // namespace release
