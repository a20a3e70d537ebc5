/*
 * Turns a list of files and folders into packs, index pages and a root inside a store, reusing
 * chunks that the store's existing roots already name. publish checks the options and names, loads
 * the known chunk locations, then feeds the sorted files to a Publisher, which cuts them into
 * chunks and passes unknown ones to a PackWriter. Both write to the same pack list, and a chunk
 * refers to its pack by its position there. finish must run before the index is encoded, because
 * the last pack gets its digest only when it is closed.
 */
#include "delta/publish.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "delta/index.h"
#include "delta/store.h"
#include "install/archive.h"
#include "install/case_clash.h"

namespace launcher::delta {
namespace {

namespace fs = std::filesystem;

// Carries the whole Pack rather than a number, since a pack number means something only within the
// index it came from.
struct Location {
  Pack pack;
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
};

// Sorts `files` by path and checks each, and each folder, as an archive entry
// name would be. Folders lose their trailing "/".
Status check_names(std::vector<GameFile>& files, std::vector<std::string>& folders) {
  std::ranges::sort(files, {}, &GameFile::path);
  // Slashes go before the sort, so "a/" and "a" become equal neighbours and one of them is
  // dropped.
  for (std::string& folder : folders) {
    while (folder.ends_with('/')) folder.pop_back();
  }
  std::ranges::sort(folders);
  const auto [repeats, end] = std::ranges::unique(folders);
  folders.erase(repeats, end);
  install::CaseClashCheck clashes;
  for (const GameFile& file : files) {
    if (auto checked = install::check_archive_path(file.path); !checked) return fail(checked.error());
    if (auto s = clashes.add(file.path); !s) return fail(s.error());
  }
  for (const std::string& folder : folders) {
    if (auto checked = install::check_archive_path(folder); !checked) return fail(checked.error());
    if (auto s = clashes.add(folder); !s) return fail(s.error());
  }
  if (files.size() + folders.size() > install::MAX_ARCHIVE_ENTRIES) return fail("too many entries for one release");
  return {};
}

// The folders of `folders` (sorted) in which no file and no other of them
// lies: the compact list the index keeps, from which every folder follows.
Result<std::vector<std::string>> empty_folders(const std::vector<GameFile>& files, std::vector<std::string> folders) {
  std::set<std::string, std::less<>> parents;
  const auto add_parents = [&parents](std::string_view path) {
    // "Game/data/x" adds "Game" and "Game/data" but not the path itself, so a folder lands in the
    // set only when something lies inside it.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      parents.emplace(path.substr(0, slash));
    }
  };
  for (const GameFile& file : files) add_parents(file.path);
  for (const std::string& folder : folders) add_parents(folder);
  // These views point into the strings of `folders`, so they must not be read once erase_if below
  // starts moving them.
  const std::set<std::string_view> listed(folders.begin(), folders.end());
  for (const GameFile& file : files) {
    if (parents.contains(file.path) || listed.contains(file.path)) {
      return fail(fmt::format("\"{}\" is a file and a folder", file.path));
    }
  }
  // With the file Game/a.txt and the folders Game, Game/logs and Game/logs/old, the parents are
  // Game and Game/logs, so only Game/logs/old stays.
  std::erase_if(folders, [&parents](const std::string& folder) { return parents.contains(folder); });
  return folders;
}

// The regular files and the folders of `tree`.
struct TreeEntries {
  std::vector<GameFile> files;
  std::vector<std::string> folders;
};

Result<TreeEntries> list_tree(const fs::path& tree) {
  TreeEntries entries;
  std::vector<GameFile>& files = entries.files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
    // Does not follow links, so a symbolic link is neither a folder nor a regular file here and
    // fails the listing instead of being published as its target.
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    const std::string name = it->path().lexically_relative(tree).generic_string();
    if (fs::is_directory(status)) {
      entries.folders.push_back(name);
      continue;
    }
    if (!fs::is_regular_file(status)) return fail(fmt::format("\"{}\" is neither a file nor a folder", name));
    files.push_back({name, it->path(), (status.permissions() & fs::perms::owner_exec) != fs::perms::none});
  }
  if (error) return fail(Error::from_errno(error.value()).wrap("cannot list " + tree.string()));
  return entries;
}

// Where every chunk named by an index already in the store lies.
Result<std::map<Digest, Location>> stored_chunks(const fs::path& store) {
  std::map<Digest, Location> chunks;
  std::error_code error;
  std::vector<fs::path> roots;
  for (fs::directory_iterator it(store / "roots", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".root") roots.push_back(it->path());
  }
  // A directory is listed in no fixed order. Sorting makes the choice repeatable when two roots
  // place the same chunk in different packs, as try_emplace below keeps the first location met.
  // Chunks in a pack that no root names are not found here and get packed again.
  std::ranges::sort(roots);
  for (const fs::path& path : roots) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    auto index = read_index(std::as_bytes(std::span(*bytes)), store_page_source(store));
    if (!index) return fail(index.error().wrap("stored index " + path.filename().string()));
    for (const IndexFile& file : index->files) {
      for (const ChunkRef& chunk : file.chunks) {
        chunks.try_emplace(chunk.digest, Location{index->packs[chunk.pack], chunk.offset, chunk.stored_size});
      }
    }
  }
  return chunks;
}

// Writes a content-named file unless the store holds it already.
Status write_named(const fs::path& path, std::string_view bytes, std::uint64_t& written) {
  std::error_code error;
  // The name is derived from the content, so a file that exists under it needs no rewrite and is
  // not counted.
  if (fs::exists(path, error)) return {};
  ++written;
  return write_file_atomically(path, bytes);
}

// Fills one temporary file at a time and renames it to its digest once it is full, as the name is
// known only after the last byte is hashed. Until close() runs, the pack's entry in packs_ is an
// empty placeholder, so the caller must close after the last append before using the digests or
// sizes.
class PackWriter {
 public:
  PackWriter(const fs::path& store, std::uint64_t cap, std::vector<Pack>& packs)
      : folder_(store / "packs"), cap_(cap), packs_(packs) {}

  // temp_ is still set only if the pack never got its final name, for example after a failed
  // write, so this leaves finished packs alone.
  ~PackWriter() {
    if (temp_) {
      std::error_code ignored;
      fs::remove(temp_->path, ignored);
    }
  }

  // Appends a stored chunk and says where it went.
  Result<ChunkRef> append(const std::string& stored) {
    // Tested before writing, so a chunk never spans two packs: at a cap of 100 with 90 used, 10
    // more bytes fit and 11 start a new pack.
    if (temp_ && size_ + stored.size() > cap_) {
      if (auto s = close(); !s) return fail(s.error());
    }
    if (!temp_) {
      auto temp = create_temp_file(folder_);
      if (!temp) return fail(temp.error());
      temp_ = std::move(*temp);
      size_ = 0;
      // The slot is taken now so chunks can refer to the pack before it has a name. It is kept as
      // a number, not a pointer, because Publisher::place also appends to this vector and may make
      // it reallocate.
      number_ = static_cast<std::uint32_t>(packs_.size());
      packs_.push_back({});
    }
    if (auto s = write_all(temp_->fd.get(), stored); !s) return fail(s.error());
    hash_.update(stored.data(), stored.size());
    ChunkRef ref;
    ref.pack = number_;
    ref.offset = size_;
    ref.stored_size = static_cast<std::uint32_t>(stored.size());
    size_ += stored.size();
    return ref;
  }

  // Flushes the pack and gives it its name.
  Status close() {
    // Nothing is open when the release brought no new chunk, and then no pack is written.
    if (!temp_) return {};
    Pack& pack = packs_[number_];
    hex_decode(hash_.finish_hex(), pack.digest);
    pack.size = size_;
    // The data is flushed before the rename and the folder after it. In the other order, a crash
    // could leave a pack under its final name without all of its bytes.
    if (auto s = sync_file(temp_->fd.get()); !s) return s;
    temp_->fd.reset();
    if (auto s = replace_file(temp_->path, pack_path(folder_.parent_path(), pack.digest)); !s) return s;
    temp_.reset();
    ++written_;
    return sync_folder(folder_);
  }

  std::uint64_t written() const { return written_; }

 private:
  fs::path folder_;
  std::uint64_t cap_;
  std::vector<Pack>& packs_;
  std::optional<TempFile> temp_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
  std::uint32_t number_ = 0;
  std::uint64_t written_ = 0;
};

// Builds the index of one release as files are added. Files are appended in call order, so
// add_file must be called in path order, and finish once, at the end.
class Publisher {
 public:
  Publisher(const fs::path& store, const PublishOptions& options, const Chunker& chunker,
            std::map<Digest, Location> stored)
      : options_(options), chunker_(chunker), stored_(std::move(stored)), packs_out_(store, options.pack_size_cap, index_.packs) {
    index_.sizes = options.sizes;
  }

  Status add_file(const GameFile& source) {
    IndexFile file;
    file.path = source.path;
    file.executable = source.executable;
    std::ifstream in(source.source, std::ios::binary);
    if (!in) return fail(Error::io("cannot open " + source.path, IoCategory::not_found));
    // The buffer holds at least one largest chunk past the cut point, so a
    // cut is final unless the file ends within it.
    const std::size_t max = options_.sizes.max;
    // A refill happens with less than max bytes left, so at least max bytes are free to read into.
    // At the largest allowed chunk of 4 MiB, twice that is exactly the 8 MiB floor.
    std::vector<std::byte> buffer(std::max<std::size_t>(8u << 20, 2 * max));
    std::size_t begin = 0, end = 0;
    bool eof = false;
    Sha256 whole;
    while (true) {
      if (!eof && end - begin < max) {
        // Moves the unread tail to the front; a forward copy handles the overlap because the
        // destination lies before the source.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(begin), buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
        end -= begin;
        begin = 0;
        in.read(reinterpret_cast<char*>(buffer.data() + end), static_cast<std::streamsize>(buffer.size() - end));
        end += static_cast<std::size_t>(in.gcount());
        // A read that reaches the end of the file sets the fail bit along with eof, so only bad()
        // tells a real error from a short last read.
        if (in.bad()) return fail(Error::io("cannot read " + source.path, IoCategory::other));
        eof = in.eof();
        continue;
      }
      // Reached with nothing left only at the end of the file. An empty file leaves here at once
      // with no chunks, size 0 and the digest of no bytes.
      if (begin == end) break;
      const std::span<const std::byte> rest(buffer.data() + begin, end - begin);
      const std::span<const std::byte> chunk = rest.first(chunker_.cut(rest).length);
      whole.update(chunk);
      // The chunk is a view into the buffer, so it has to be hashed and placed before the next
      // refill overwrites it.
      auto ref = place(chunk);
      if (!ref) return fail(ref.error().wrap(source.path));
      file.chunks.push_back(*ref);
      file.size += chunk.size();
      begin += chunk.size();
    }
    // Subtracting from the limit avoids an overflowing sum; bytes_ never passes the limit, so the
    // difference cannot wrap.
    if (file.size > install::MAX_EXPANDED_SIZE - bytes_) return fail("game too large for one release");
    bytes_ += file.size;
    hex_decode(whole.finish_hex(), file.sha256);
    index_.files.push_back(std::move(file));
    return {};
  }

  Result<Index> finish(Published& published) {
    // Fills in the last pack's digest and size in index_.packs, which must happen before the index
    // is moved out below.
    if (auto s = packs_out_.close(); !s) return fail(s.error());
    published.packs_written = packs_out_.written();
    published.chunks = placed_.size();
    published.new_chunks = new_chunks_;
    published.new_plain_bytes = new_plain_;
    published.new_stored_bytes = new_stored_;
    published.files = index_.files.size();
    published.bytes = bytes_;
    return std::move(index_);
  }

 private:
  Result<ChunkRef> place(std::span<const std::byte> chunk) {
    const Digest digest = sha256_digest(chunk);
    ChunkRef ref;
    // Looks first among this release's chunks, then among those of stored releases, and compresses
    // and appends only when both miss. A chunk repeated within the release is thus stored once,
    // and all its references share one location.
    if (auto it = placed_.find(digest); it != placed_.end()) {
      ref = it->second;
    } else if (auto old = stored_.find(digest); old != stored_.end()) {
      // Gives a stored pack its number in this index on first use: with two packs listed it
      // becomes number 2, and later chunks from it find that number again.
      const auto [pack, added] = pack_numbers_.try_emplace(old->second.pack.digest, static_cast<std::uint32_t>(index_.packs.size()));
      if (added) index_.packs.push_back(old->second.pack);
      ref.pack = pack->second;
      ref.offset = old->second.offset;
      ref.stored_size = old->second.stored_size;
    } else {
      auto appended = packs_out_.append(encode_chunk(chunk, options_.compression_level));
      if (!appended) return fail(appended.error());
      ref = *appended;
      ++new_chunks_;
      new_plain_ += chunk.size();
      new_stored_ += ref.stored_size;
    }
    // append and the stored location know only where the chunk lies, so its digest and plain size
    // are set here before it is remembered.
    ref.digest = digest;
    ref.plain_size = static_cast<std::uint32_t>(chunk.size());
    placed_.try_emplace(digest, ref);
    return ref;
  }

  const PublishOptions& options_;
  const Chunker& chunker_;
  std::map<Digest, Location> stored_;
  Index index_;
  // Declared after index_ because it keeps a reference to index_.packs, and so it is also
  // destroyed first.
  PackWriter packs_out_;
  std::map<Digest, std::uint32_t> pack_numbers_;  // stored packs already in index_.packs
  std::map<Digest, ChunkRef> placed_;             // chunks of this release
  std::uint64_t bytes_ = 0;
  std::uint64_t new_chunks_ = 0, new_plain_ = 0, new_stored_ = 0;
};

}  // namespace

// The whole tree is listed before the store is touched, so an entry that cannot be published fails
// with nothing written.
Result<Published> publish(const fs::path& tree, const fs::path& store, const PublishOptions& options) {
  auto entries = list_tree(tree);
  if (!entries) return fail(entries.error().wrap("cannot publish " + tree.string()));
  auto published = publish(std::move(entries->files), std::move(entries->folders), store, options);
  if (!published) return fail(published.error().wrap("cannot publish " + tree.string()));
  return published;
}

Result<Published> publish(std::vector<GameFile> files, std::vector<std::string> folders, const fs::path& store,
                          const PublishOptions& options) {
  auto chunker = Chunker::make(options.sizes);
  if (!chunker) return fail(chunker.error());
  if (options.sizes.min < MIN_CHUNK_MIN || options.sizes.max > MAX_CHUNK_MAX) {
    return fail(fmt::format("chunk sizes must lie within {} to {} bytes", MIN_CHUNK_MIN, MAX_CHUNK_MAX));
  }
  // A cap below the largest chunk size could not hold even one such chunk stored at its full size.
  if (options.pack_size_cap < options.sizes.max || options.pack_size_cap > MAX_PACK_SIZE) {
    return fail(fmt::format("pack size cap must lie within {} to {} bytes", options.sizes.max, MAX_PACK_SIZE));
  }
  // Must come before empty_folders, which compares paths as they are and needs the trailing
  // slashes gone.
  if (auto checked = check_names(files, folders); !checked) return fail(checked.error());
  auto empty = empty_folders(files, std::move(folders));
  if (!empty) return fail(empty.error());
  std::error_code error;
  for (const char* folder : {"packs", "pages", "roots"}) {
    if (fs::create_directories(store / folder, error); error) {
      return fail(Error::from_errno(error.value()).wrap("cannot create " + (store / folder).string()));
    }
  }
  auto stored = stored_chunks(store);
  if (!stored) return fail(stored.error());

  Published published;
  Publisher publisher(store, options, *chunker, std::move(*stored));
  for (const GameFile& file : files) {
    if (auto s = publisher.add_file(file); !s) return fail(s.error().wrap("cannot publish " + file.path));
  }
  auto index = publisher.finish(published);
  if (!index) return fail(index.error());
  // The publisher sees only files, so the folder list is added here, before encoding puts it into
  // the root.
  index->folders = std::move(*empty);
  published.empty_folders = index->folders.size();

  const EncodedIndex encoded = encode_index(*index);
  // Launchers refuse a larger root; only a great many empty folders make one.
  if (encoded.root.size() > MAX_ROOT_SIZE) {
    return fail(fmt::format("index root of {} bytes is above {}", encoded.root.size(), MAX_ROOT_SIZE));
  }
  for (const std::string& page : encoded.pages) {
    const Digest digest = sha256_digest(std::as_bytes(std::span(page)));
    if (auto s = write_named(page_path(store, digest), page, published.pages_written); !s) return fail(s.error());
    // Counts every page of the index, while pages_written counts only those the store lacked.
    published.index_bytes += page.size();
  }
  published.root = sha256_digest(std::as_bytes(std::span(encoded.root)));
  published.root_size = encoded.root.size();
  published.index_bytes += encoded.root.size();
  // The root goes last: a store never names a page or pack it does not hold.
  std::uint64_t roots = 0;
  if (auto s = write_named(root_path(store, published.root), encoded.root, roots); !s) return fail(s.error());
  return published;
}

}  // namespace launcher::delta
