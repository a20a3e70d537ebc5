/*
 * Turns an index into a tree of pages named by their SHA-256, and reads such a tree back. The root
 * lists table pages, a table page lists files, and a file's chunks sit inline in its record or in
 * chunk pages of their own. Encoding works from the leaves up, because a parent needs the digest
 * and size of each page below it. Reading goes from the root down through one `IndexReader`, whose
 * running totals and name sets span the whole index; files are read before folders because the
 * folder checks need the complete sets.
 */
#include "delta/index.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>

#include "install/archive.h"
#include "install/case_clash.h"

namespace launcher::delta {
namespace {

// Each kind of document has its own magic, so a page of one kind cannot be read as another even
// when its digest matches.
constexpr std::string_view ROOT_MAGIC = "DMXR";
constexpr std::string_view TABLE_MAGIC = "DMXF";
constexpr std::string_view PAGE_MAGIC = "DMXC";

std::span<const std::byte> as_bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// ---- writing

void write_chunk_list(ByteWriter& out, std::span<const ChunkRef> chunks, const std::vector<Pack>& packs) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first chunk, count
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // A run is a stretch of chunks lying back to back in one pack, so only its first offset is
    // written. Chunks of one pack at offset 0 (100 bytes stored), 100 (50 bytes) and 400 give two
    // runs: the first two chunks, then the third. `runs` is empty only at i = 0, which keeps
    // `chunks[i - 1]` in range.
    const bool continues = !runs.empty() && chunks[i].pack == chunks[i - 1].pack &&
                           chunks[i].offset == chunks[i - 1].offset + chunks[i - 1].stored_size;
    if (continues) {
      ++runs.back().second;
    } else {
      runs.emplace_back(i, 1);
    }
  }
  out.varint(runs.size());
  for (const auto& [first, count] : runs) {
    // Pack numbers mean something only within one `Index`. The encoding names the pack by digest
    // and size, so a page's bytes do not depend on how the packs are numbered.
    const Pack& pack = packs[chunks[first].pack];
    out.digest(pack.digest);
    out.varint(pack.size);
    out.varint(chunks[first].offset);
    out.varint(count);
    for (const ChunkRef& chunk : chunks.subspan(first, count)) {
      out.digest(chunk.digest);
      out.varint(chunk.plain_size);
      out.varint(chunk.stored_size);
    }
  }
}

void write_header(ByteWriter& out, std::string_view magic) {
  out.raw(magic);
  out.varint(INDEX_FORMAT);
}

// Appends the file's record to `table` and its chunk pages to `pages`.
void write_file(ByteWriter& table, const IndexFile& file, const std::vector<Pack>& packs,
                std::vector<std::string>& pages) {
  table.text(file.path);
  table.varint(file.size);
  table.digest(file.sha256);
  table.varint(file.executable ? 1 : 0);

  std::vector<std::span<const ChunkRef>> split;
  const std::span<const ChunkRef> chunks(file.chunks);
  std::size_t start = 0;
  // A page ends after a chunk whose first digest byte has the masked bits clear, at the chunk cap,
  // or at the end of the file. As the content picks most of these places, pages after an edit can
  // line up with the old ones again and keep their digests. The parts cover the chunks in order
  // without gaps.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if ((chunks[i].digest[0] & PAGE_END_MASK) == 0 || i + 1 - start == MAX_PAGE_CHUNKS || i + 1 == chunks.size()) {
      split.push_back(chunks.subspan(start, i + 1 - start));
      start = i + 1;
    }
  }
  // A page count of 0 tells the reader that the chunk list follows in the record itself. An empty
  // file takes this path too, with no parts and a list of zero runs.
  if (split.size() <= 1 && chunks.size() <= INLINE_CHUNKS) {
    table.varint(0);
    write_chunk_list(table, chunks, packs);
    return;
  }
  table.varint(split.size());
  for (const auto part : split) {
    ByteWriter page;
    write_header(page, PAGE_MAGIC);
    write_chunk_list(page, part, packs);
    std::uint64_t plain = 0;
    for (const ChunkRef& chunk : part) plain += chunk.plain_size;
    // The record holds the page's digest, size, chunk count and plain bytes, in the order
    // `read_file` expects. The reader compares the last two with what the page turns out to hold.
    table.digest(sha256_digest(as_bytes(page.bytes())));
    table.varint(page.bytes().size());
    table.varint(part.size());
    table.varint(plain);
    pages.push_back(page.take());
  }
}

// ---- reading

class IndexReader {
 public:
  IndexReader(const PageSource& source, const PagesAhead& ahead, Index& index)
      : source_(source), ahead_(ahead), index_(index) {}

  // Parses and checks the whole root before fetching a page, then reads the tables in their listed
  // order. That order matters: the path order check, the size totals and the pack numbers carry
  // over from one table to the next.
  Status read_root(std::span<const std::byte> root) {
    if (root.size() > MAX_ROOT_SIZE) {
      return fail(Error::corrupt(fmt::format("index root of {} bytes is above {}", root.size(), MAX_ROOT_SIZE)));
    }
    index_.root_size = root.size();
    // The root counts towards the cap on the whole index; `fetch` adds the pages.
    total_ = root.size();
    ByteReader in(root);
    if (auto s = header(in, ROOT_MAGIC); !s) return s;
    ChunkSizes sizes;
    auto min = in.varint_at_most("chunk minimum", MAX_CHUNK_MAX);
    auto avg = in.varint_at_most("chunk average", MAX_CHUNK_MAX);
    auto max = in.varint_at_most("chunk maximum", MAX_CHUNK_MAX);
    auto normalization = in.varint_at_most("chunk normalization", 3);
    // All four reads have run by now. After a failed one the later results mean nothing, so the
    // error returned is that of the first failure in reading order.
    if (!min || !avg || !max || !normalization) {
      return fail(!min ? min.error() : !avg ? avg.error() : !max ? max.error() : normalization.error());
    }
    sizes = {static_cast<std::uint32_t>(*min), static_cast<std::uint32_t>(*avg), static_cast<std::uint32_t>(*max),
             static_cast<std::uint32_t>(*normalization)};
    if (auto made = Chunker::make(sizes); !made) return fail(Error::corrupt("index chunk sizes").with_cause(made.error()));
    if (sizes.min < MIN_CHUNK_MIN) {
      return fail(Error::corrupt(fmt::format("chunk minimum {} is below {}", sizes.min, MIN_CHUNK_MIN)));
    }
    // Stored only after the checks, because `read_file` divides by the minimum and
    // `read_chunk_list` caps chunk sizes with the maximum.
    index_.sizes = sizes;

    auto files = in.varint_at_most("file count", install::MAX_ARCHIVE_ENTRIES);
    if (!files) return fail(files.error());
    auto bytes = in.varint_at_most("game size", install::MAX_EXPANDED_SIZE);
    if (!bytes) return fail(bytes.error());
    // Folders are archive entries too: with the files, within the archive's cap.
    auto folders = in.varint_at_most("folder count", install::MAX_ARCHIVE_ENTRIES - *files);
    if (!folders) return fail(folders.error());
    std::vector<std::string> folder_paths;
    for (std::uint64_t i = 0; i < *folders; ++i) {
      auto path = in.text("folder path", MAX_PATH_BYTES);
      if (!path) return fail(path.error());
      folder_paths.push_back(std::move(*path));
    }
    // Empty table pages are refused below, so there cannot be more pages than files.
    auto page_count = in.varint_at_most("file table page count", *files);
    if (!page_count) return fail(page_count.error());
    std::vector<std::pair<PageRef, std::uint64_t>> tables;
    std::uint64_t listed = 0;
    for (std::uint64_t i = 0; i < *page_count; ++i) {
      auto ref = page_ref(in);
      if (!ref) return fail(ref.error());
      auto count = in.varint_at_most("file count of a table page", MAX_TABLE_PAGE_FILES);
      if (!count) return fail(count.error());
      if (*count == 0) return fail(Error::corrupt("file table page without files"));
      listed += *count;
      tables.emplace_back(*ref, *count);
    }
    if (auto s = in.end("index root"); !s) return s;
    if (listed != *files) return fail(Error::corrupt(fmt::format("table pages list {} files, not {}", listed, *files)));
    // The callback is optional. It gets the table pages as one batch before the first is read, so
    // a source can start on them together.
    if (ahead_) {
      std::vector<PageRef> next;
      for (const auto& table : tables) next.push_back(table.first);
      ahead_(next);
    }
    for (const auto& [ref, count] : tables) {
      if (auto s = read_table(ref, count); !s) return s;
    }
    // Each table has added its file sizes to `game_bytes_`, so the sum is complete only here.
    if (game_bytes_ != *bytes) {
      return fail(Error::corrupt(fmt::format("files hold {} bytes, not the {} the root says", game_bytes_, *bytes)));
    }
    // Folders come last: whether one is empty or clashes with a file is known only once every file
    // has been noted.
    return read_folders(std::move(folder_paths));
  }

 private:
  static Status header(ByteReader& in, std::string_view magic) {
    if (auto s = in.magic(magic); !s) return s;
    auto format = in.varint("index format");
    if (!format) return fail(format.error());
    if (*format != INDEX_FORMAT) return fail(Error::corrupt(fmt::format("index format {} is not {}", *format, INDEX_FORMAT)));
    return {};
  }

  static Result<PageRef> page_ref(ByteReader& in) {
    auto digest = in.digest("page digest");
    if (!digest) return fail(digest.error());
    auto size = in.varint_at_most("page size", MAX_PAGE_SIZE);
    if (!size) return fail(size.error());
    return PageRef{*digest, *size};
  }

  // Gets one page and checks it against its reference before anything parses it. Table and chunk
  // pages both come through here, so `index_.pages` lists them in the order they were read.
  Result<std::vector<std::byte>> fetch(const PageRef& ref) {
    // Counted before the source is asked, so a page that would push the index over its cap is not
    // requested.
    total_ += ref.size;
    if (total_ > MAX_INDEX_SIZE) return fail(Error::corrupt(fmt::format("index is above {} bytes", MAX_INDEX_SIZE)));
    auto bytes = source_(ref);
    if (!bytes) return fail(bytes.error().wrap("page " + digest_hex(ref.digest)));
    if (bytes->size() != ref.size || sha256_digest(*bytes) != ref.digest) {
      return fail(Error::checksum_mismatch().wrap("page " + digest_hex(ref.digest)));
    }
    index_.pages.push_back(ref);
    return bytes;
  }

  Status read_table(const PageRef& ref, std::uint64_t count) {
    auto bytes = fetch(ref);
    if (!bytes) return fail(bytes.error());
    ByteReader in(*bytes);
    if (auto s = header(in, TABLE_MAGIC); !s) return s;
    auto files = in.varint("file count");
    if (!files) return fail(files.error());
    // The count stands in the root as well as in the page, and the two must agree before it drives
    // the loop below.
    if (*files != count) return fail(Error::corrupt(fmt::format("table page holds {} files, not {}", *files, count)));
    // Every file of the page is read up to its chunk pages first, so the
    // chunk pages of all of them are announced at once: a table of many
    // changed files costs one more round of requests, not one per file.
    std::vector<ListedFile> listed;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto file = read_file(in);
      if (!file) return fail(file.error());
      listed.push_back(std::move(*file));
    }
    if (auto s = in.end("file table page"); !s) return s;
    announce(listed);
    for (ListedFile& file : listed) {
      if (auto s = read_chunk_pages(file); !s) return s;
    }
    return {};
  }

  // A file as its table page lists it: its chunks kept inline there, or the
  // chunk pages still to read.
  struct ListedFile {
    IndexFile file;
    // The most chunks the file's size allows, kept for `read_chunk_pages`, which caps each page by
    // what is left of it.
    std::uint64_t most_chunks = 0;
    std::vector<std::tuple<PageRef, std::uint64_t, std::uint64_t>> refs;  // page, chunks, plain bytes
  };

  // Tells the source of the chunk pages of `listed`, in reading order, as
  // far as the index's size cap lets them be read: a hostile table never
  // has more fetched ahead than an index may hold.
  void announce(const std::vector<ListedFile>& listed) {
    if (!ahead_) return;
    std::vector<PageRef> next;
    // Works on a copy, because `fetch` adds the same sizes to `total_` when the pages are really
    // read.
    std::uint64_t total = total_;
    for (const ListedFile& file : listed) {
      for (const auto& ref : file.refs) {
        total += std::get<0>(ref).size;
        // This leaves only the inner loop, but the total stays above the cap, so each later file
        // with pages stops at its first one.
        if (total > MAX_INDEX_SIZE) break;
        next.push_back(std::get<0>(ref));
      }
    }
    if (!next.empty()) ahead_(next);
  }

  // Reads one file record in the order `write_file` lays it out. The name checks run first and
  // also update the shared sets, so a record must be read exactly once. Chunk pages are only noted
  // here; `read_chunk_pages` fetches them and adds the file to the index.
  Result<ListedFile> read_file(ByteReader& in) {
    ListedFile listed;
    IndexFile& file = listed.file;
    auto path = in.text("path", MAX_PATH_BYTES);
    if (!path) return fail(path.error());
    file.path = std::move(*path);
    if (auto checked = install::check_archive_path(file.path); !checked) return fail(checked.error());
    // Paths must rise strictly in byte order, which also rules out duplicates. The last path is a
    // member, so the rule holds across table pages as well.
    if (!last_path_.empty() && !(last_path_ < file.path)) {
      return fail(Error::corrupt(fmt::format("\"{}\" is not listed after \"{}\"", file.path, last_path_)));
    }
    last_path_ = file.path;
    // A file has to lie inside a folder, so a path without a slash is refused, as is one that ends
    // with a slash.
    if (file.path.ends_with('/') || file.path.find('/') == std::string::npos) {
      return fail(Error::corrupt(fmt::format("\"{}\" names no file", file.path)));
    }
    if (auto s = case_clashes_.add(file.path); !s) return fail(s.error());
    if (auto s = note_folders(file.path); !s) return fail(s.error());
    // The cap is what earlier files left over. No size can exceed it, so `game_bytes_` stays
    // within the limit and the subtraction cannot wrap.
    auto size = in.varint_at_most("file size", install::MAX_EXPANDED_SIZE - game_bytes_);
    if (!size) return fail(Error::corrupt("expanded game too large").with_cause(size.error()));
    file.size = *size;
    game_bytes_ += file.size;
    auto sha = in.digest("file SHA-256");
    if (!sha) return fail(sha.error());
    file.sha256 = *sha;
    auto flags = in.varint_at_most("file flags", 1);
    if (!flags) return fail(flags.error());
    file.executable = *flags == 1;

    // A chunk shorter than the minimum may only end a file, so the size
    // bounds the count before any chunk is read.
    const std::uint64_t most_chunks = file.size / index_.sizes.min + 1;
    // With a minimum of 4096, a file of 10000 bytes has at most 10000 / 4096 + 1 = 3 chunks, such
    // as 4096 + 4096 + 1808. The same bound limits the number of pages.
    auto pages = in.varint_at_most("chunk page count", most_chunks);
    if (!pages) return fail(pages.error());
    // Inline chunks have to be read now, as they stand in the table page just before the next
    // file's record.
    if (*pages == 0) {
      if (auto s = read_chunk_list(in, file.chunks, most_chunks); !s) return fail(s.error());
    }
    listed.most_chunks = most_chunks;
    for (std::uint64_t i = 0; i < *pages; ++i) {
      auto ref = page_ref(in);
      if (!ref) return fail(ref.error());
      auto chunks = in.varint_at_most("chunk count of a page", MAX_PAGE_CHUNKS);
      if (!chunks) return fail(chunks.error());
      auto plain = in.varint_at_most("plain bytes of a page", file.size);
      if (!plain) return fail(plain.error());
      listed.refs.emplace_back(*ref, *chunks, *plain);
    }
    return listed;
  }

  // Reads the chunk pages of `listed`, checks its chunks against its size
  // and keeps it.
  Status read_chunk_pages(ListedFile& listed) {
    IndexFile& file = listed.file;
    const std::uint64_t most_chunks = listed.most_chunks;
    for (const auto& [ref, chunks, plain] : listed.refs) {
      auto page = fetch(ref);
      if (!page) return fail(page.error());
      ByteReader page_in(*page);
      if (auto s = header(page_in, PAGE_MAGIC); !s) return s;
      const std::size_t before = file.chunks.size();
      // The page may add no more chunks than its reference says, nor more than the file has left.
      // The inner minimum keeps the subtraction from going below zero.
      const std::uint64_t cap = std::min<std::uint64_t>(chunks, most_chunks - std::min(most_chunks, before));
      if (auto s = read_chunk_list(page_in, file.chunks, cap); !s) return s;
      if (auto s = page_in.end("chunk page"); !s) return s;
      std::uint64_t read_plain = 0;
      for (std::size_t k = before; k < file.chunks.size(); ++k) read_plain += file.chunks[k].plain_size;
      // Only chunks from `before` on belong to this page; the ones ahead of them came from earlier
      // pages.
      if (file.chunks.size() - before != chunks || read_plain != plain) {
        return fail(Error::corrupt("chunk page does not hold what its file says"));
      }
    }
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < file.chunks.size(); ++k) {
      // The last chunk is exempt, since a file may end with fewer bytes than the minimum. Inline
      // chunks go through this check too, because `read_table` calls this method for files without
      // pages as well.
      if (k + 1 < file.chunks.size() && file.chunks[k].plain_size < index_.sizes.min) {
        return fail(Error::corrupt(fmt::format("chunk of {} bytes inside \"{}\" is below the minimum", file.chunks[k].plain_size, file.path)));
      }
      sum += file.chunks[k].plain_size;
    }
    if (sum != file.size) {
      return fail(Error::corrupt(fmt::format("chunks of \"{}\" hold {} bytes, not {}", file.path, sum, file.size)));
    }
    // Added only when its chunks sum to its size. Files enter the index in path order, because the
    // tables and their records are read in that order.
    index_.files.push_back(std::move(file));
    return {};
  }

  // Checks the listed folders against the names rules and the files read,
  // and keeps them. Each must be new: not a file, not a folder a file or
  // another listed folder lies in, so the list stays the compact one the
  // writer makes.
  Status read_folders(std::vector<std::string> paths) {
    for (const std::string& path : paths) {
      if (auto checked = install::check_archive_path(path); !checked) return fail(checked.error());
      if (!index_.folders.empty() && !(index_.folders.back() < path)) {
        return fail(Error::corrupt(fmt::format("folder \"{}\" is not listed after \"{}\"", path, index_.folders.back())));
      }
      if (path.ends_with('/') || path.find('/') == std::string::npos) {
        return fail(Error::corrupt(fmt::format("\"{}\" names no folder of the game", path)));
      }
      // The same clash check has seen the files, so a folder is compared with their names too.
      if (auto s = case_clashes_.add(path); !s) return s;
      if (files_.contains(path)) return fail(Error::corrupt(fmt::format("\"{}\" is a file and a folder", path)));
      // Notes the parents of `path` but not `path` itself. `folders_` therefore holds only folders
      // that contain something, which the loop below relies on.
      if (auto s = note_parents(path); !s) return s;
      index_.folders.push_back(path);
    }
    // Needs a second pass: a parent sorts before its child, so when "game/a" is read, "game/a/b"
    // has not yet marked it as holding something.
    for (const std::string& path : index_.folders) {
      if (folders_.contains(path)) return fail(Error::corrupt(fmt::format("listed folder \"{}\" is not empty", path)));
    }
    return {};
  }

  // Appends at most `cap` chunks.
  Status read_chunk_list(ByteReader& in, std::vector<ChunkRef>& out, std::uint64_t cap) {
    // Each run must hold at least one chunk, so the chunk cap also bounds the runs.
    auto runs = in.varint_at_most("run count", cap);
    if (!runs) return fail(runs.error());
    std::uint64_t read = 0;
    for (std::uint64_t r = 0; r < *runs; ++r) {
      auto pack_digest = in.digest("pack digest");
      if (!pack_digest) return fail(pack_digest.error());
      auto pack_size = in.varint_at_most("pack size", MAX_PACK_SIZE);
      if (!pack_size) return fail(pack_size.error());
      auto pack = pack_number({*pack_digest, *pack_size});
      if (!pack) return fail(pack.error());
      auto offset = in.varint_at_most("chunk offset", *pack_size);
      if (!offset) return fail(offset.error());
      // `read` never passes `cap`, so the runs together cannot exceed it and the subtraction
      // cannot wrap.
      auto count = in.varint_at_most("run length", cap - read);
      if (!count) return fail(count.error());
      if (*count == 0) return fail(Error::corrupt("run without chunks"));
      read += *count;
      std::uint64_t at = *offset;
      for (std::uint64_t k = 0; k < *count; ++k) {
        ChunkRef chunk;
        auto digest = in.digest("chunk digest");
        if (!digest) return fail(digest.error());
        auto plain = in.varint_at_most("chunk size", index_.sizes.max);
        if (!plain) return fail(plain.error());
        // A stored chunk is never larger than its plain bytes; equal sizes mean it was kept
        // uncompressed.
        auto stored = in.varint_at_most("stored chunk size", *plain);
        if (!stored) return fail(stored.error());
        if (*plain == 0 || *stored == 0) return fail(Error::corrupt("empty chunk"));
        // `at` never passes the pack size, so the subtraction cannot wrap, while `at + *stored`
        // need not be computed. In a pack of 1000 bytes a chunk of 100 at 900 fits and moves `at`
        // to 1000; one more byte is refused.
        if (*stored > *pack_size - at) {
          return fail(Error::corrupt(fmt::format("chunk at {} of {} bytes ends past its pack of {} bytes", at, *stored, *pack_size)));
        }
        chunk.digest = *digest;
        chunk.plain_size = static_cast<std::uint32_t>(*plain);
        chunk.stored_size = static_cast<std::uint32_t>(*stored);
        chunk.pack = *pack;
        chunk.offset = at;
        // Offsets after the first are not stored: each chunk starts where the one before it ended.
        at += *stored;
        out.push_back(chunk);
      }
    }
    return {};
  }

  // A path may not be both a file and a folder of another file.
  Status note_folders(const std::string& path) {
    // Catches a file whose path an earlier file used as a folder; `note_parents` catches the
    // reverse, a parent already listed as a file.
    if (folders_.contains(path)) return fail(Error::corrupt(fmt::format("\"{}\" is a file and a folder", path)));
    if (auto s = note_parents(path); !s) return s;
    files_.insert(path);
    return {};
  }

  // Notes the folders `path` lies in, none of which may be a file.
  Status note_parents(const std::string& path) {
    // For "game/data/a.bin" this notes "game" and then "game/data". The last part has no slash
    // after it, so the path itself is not noted.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (files_.contains(folder)) return fail(Error::corrupt(fmt::format("\"{}\" is a file and a folder", folder)));
      folders_.insert(folder);
    }
    return {};
  }

  Result<std::uint32_t> pack_number(const Pack& pack) {
    // A new pack takes the next free position in `index_.packs` as its number. A known digest
    // keeps its old number, so runs from different files share one entry.
    const auto [it, added] = packs_.try_emplace(pack.digest, static_cast<std::uint32_t>(index_.packs.size()));
    if (added) {
      index_.packs.push_back(pack);
    } else if (index_.packs[it->second].size != pack.size) {
      return fail(Error::corrupt("pack " + digest_hex(pack.digest) + " is listed with two sizes"));
    }
    return it->second;
  }

  // The reader only borrows its source, callback and index, so all three must outlive it.
  const PageSource& source_;
  const PagesAhead& ahead_;
  Index& index_;
  std::uint64_t total_ = 0;
  std::uint64_t game_bytes_ = 0;
  install::CaseClashCheck case_clashes_;
  std::map<Digest, std::uint32_t> packs_;
  std::set<std::string> files_, folders_;
  std::string last_path_;  // of the file listed last
};

}  // namespace

// The index is filled in step by step but returned only if the whole tree passes; on failure the
// caller gets just the error, wrapped as "chunk index".
Result<Index> read_index(std::span<const std::byte> root, const PageSource& pages, const PagesAhead& ahead) {
  Index index;
  IndexReader reader(pages, ahead, index);
  if (auto s = reader.read_root(root); !s) return fail(s.error().wrap("chunk index"));
  return index;
}

// Builds the chunk pages and tables first and the root last. Files and folders are written in the
// order given, without sorting or checking, so the caller must supply them in the strictly rising
// path order that `read_index` demands. Pack numbers in the chunks must be valid positions in
// `index.packs`.
EncodedIndex encode_index(const Index& index) {
  EncodedIndex encoded;
  std::vector<std::pair<std::string, std::uint64_t>> tables;  // page, files
  ByteWriter table;
  std::uint64_t in_table = 0;
  std::uint64_t game_bytes = 0;
  // The file count stands ahead of the records but is known only when the table closes, so the
  // records gather in `table` and are copied in after the header. Both the buffer and the count
  // start afresh for the next page.
  const auto close_table = [&] {
    ByteWriter page;
    write_header(page, TABLE_MAGIC);
    page.varint(in_table);
    page.raw(table.bytes());
    tables.emplace_back(page.take(), in_table);
    table = ByteWriter();
    in_table = 0;
  };
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    const IndexFile& file = index.files[i];
    write_file(table, file, index.packs, encoded.pages);
    ++in_table;
    game_bytes += file.size;
    // The cut depends on the path's hash, so changing a file's content does not move it. The two
    // caps bound long stretches without such a path; the byte limit is tested after the record is
    // added, so a page can run over it by part of one record.
    const bool ends = (sha256_digest(as_bytes(file.path))[0] & TABLE_END_MASK) == 0 ||
                      in_table == MAX_TABLE_PAGE_FILES || table.bytes().size() >= TABLE_PAGE_BYTES;
    if (ends || i + 1 == index.files.size()) close_table();
  }

  ByteWriter root;
  write_header(root, ROOT_MAGIC);
  root.varint(index.sizes.min);
  root.varint(index.sizes.avg);
  root.varint(index.sizes.max);
  root.varint(index.sizes.normalization);
  root.varint(index.files.size());
  root.varint(game_bytes);
  root.varint(index.folders.size());
  for (const std::string& folder : index.folders) root.text(folder);
  root.varint(tables.size());
  for (const auto& [page, files] : tables) {
    // Hashed while the page text is still in `tables`; the loop below moves it out, so the root
    // must be finished first.
    root.digest(sha256_digest(as_bytes(page)));
    root.varint(page.size());
    root.varint(files);
  }
  encoded.root = root.take();
  // Table pages follow the chunk pages in the output. The reader finds pages by digest, so their
  // order here carries no meaning for it.
  for (auto& [page, files] : tables) encoded.pages.push_back(std::move(page));
  return encoded;
}

}  // namespace launcher::delta
