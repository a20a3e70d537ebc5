/*
 * Checks the release index and the chunk codec from both sides: what the encoders write reads back
 * equal, and malformed input is refused with a particular message. Most index tests share one
 * path: small_index() builds an Index, serve() encodes it into a root and a map of pages keyed by
 * digest, and read() gives both to read_index(), whose page source looks digests up in that map.
 * Refusal cases break either the Index before encoding or the served bytes after it. Two further
 * tests add an announcement callback and check which pages it is told of, and when.
 */
#include "delta/index.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "delta/chunk_codec.h"
#include "delta/publish.h"
#include "delta/store_fixture.h"

namespace launcher::delta {
namespace {

// The span points into `text` and owns nothing, so the string must outlive every use of the
// result; a temporary lasts only to the end of the full expression that makes it.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

Digest digest_of(const std::string& text) { return sha256_digest(bytes_of(text)); }

// Two files in one pack of 1 MiB: one with three chunks kept inline in the
// file table, one of ten chunks on chunk pages; and two empty folders.
Index small_index() {
  Index index;
  index.sizes = DEFAULT_CHUNK_SIZES;
  index.packs = {{digest_of("pack"), 1 << 20}};
  // Shared by both add() calls, so the chunks lie back to back in the pack: a.bin takes bytes 0 to
  // 50100 and b.bin 50100 to 250100, well inside the 1048576 bytes of the pack.
  std::uint64_t offset = 0;
  const auto add = [&](std::string path, std::vector<std::uint32_t> sizes) {
    IndexFile file;
    file.path = std::move(path);
    // `path` has been moved from by now, so the name is read from file.path here and below.
    file.sha256 = digest_of(file.path);
    for (std::uint32_t size : sizes) {
      // There is no chunk content: the digest is that of the path plus the chunk's number, such as
      // "Dunmarrow/a.bin0", which keeps the digests distinct. The number is the count before this
      // chunk is added. Stored and plain size are equal, as for a chunk kept uncompressed.
      file.chunks.push_back({digest_of(file.path + std::to_string(file.chunks.size())), size, 0, offset, size});
      offset += size;
      // The reader compares the file size with the sum of its chunks, so a case that changes a
      // chunk's plain size must change this too, or it meets the wrong error.
      file.size += size;
    }
    index.files.push_back(std::move(file));
  };
  add("Dunmarrow/a.bin", {20000, 30000, 100});
  add("Dunmarrow/data/b.bin", std::vector<std::uint32_t>(10, 20000));
  // The reader wants folders in ascending order and holding nothing that is listed, so
  // "Dunmarrow/data" itself cannot stand here: it holds b.bin.
  index.folders = {"Dunmarrow/data/cache", "Dunmarrow/saves"};
  return index;
}

struct Served {
  std::string root;
  std::map<Digest, std::string> pages;
};

Served serve(const Index& index) {
  EncodedIndex encoded = encode_index(index);
  Served served{std::move(encoded.root), {}};
  // std::move is only a cast, and the assignment that empties `page` runs after the key has been
  // computed, so the digest is that of the full page.
  for (std::string& page : encoded.pages) served.pages[digest_of(page)] = std::move(page);
  return served;
}

// Plays the client: the root is at hand and pages are fetched by digest on demand. The source does
// not compare a page with its digest, so a page altered after serve() reaches read_index() and has
// to be caught there.
Result<Index> read(const Served& served) {
  return read_index(bytes_of(served.root), [&](const PageRef& ref) -> Result<std::vector<std::byte>> {
    auto it = served.pages.find(ref.digest);
    // The failure travels up through read_index(), and the tests find its text in the error chain.
    if (it == served.pages.end()) return fail("no such page");
    const auto span = bytes_of(it->second);
    return std::vector<std::byte>(span.begin(), span.end());
  });
}

TEST(Index, ReadsBackWhatWasEncoded) {
  const Index index = small_index();
  const Served served = serve(index);
  auto back = read(served);
  ASSERT_TRUE(back) << back.error().chain_text();
  EXPECT_EQ(back->sizes, index.sizes);
  EXPECT_EQ(back->packs, index.packs);
  ASSERT_EQ(back->files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back->files[i].path, index.files[i].path);
    EXPECT_EQ(back->files[i].size, index.files[i].size);
    EXPECT_EQ(back->files[i].sha256, index.files[i].sha256);
    EXPECT_EQ(back->files[i].chunks, index.files[i].chunks);
  }
  EXPECT_EQ(back->folders, index.folders);
  // One file-table page and b.bin's chunk pages; a.bin's chunks are inline.
  EXPECT_EQ(back->pages.size(), served.pages.size());
  // At least one table page and one chunk page; the exact number depends on how the encoder cuts
  // pages, so it is not fixed here.
  EXPECT_GE(served.pages.size(), 2u);
  EXPECT_EQ(back->root_size, served.root.size());
}

// Starts a root that passes the magic and format checks and lets `body` write what follows. The
// body may stop early: the refusal tests write fields only up to the one that must be rejected,
// and the expected message shows that the reader judges that field before it misses the rest.
std::string root_with(std::function<void(ByteWriter&)> body) {
  ByteWriter out;
  out.raw("DMXR");
  out.varint(INDEX_FORMAT);
  body(out);
  return out.take();
}

// Written in the order the reader takes them: the first is the chunk minimum and the third the
// maximum, 262144 bytes. A root needs all four before its file count.
void default_sizes(ByteWriter& out) {
  for (std::uint64_t v : {16u << 10, 64u << 10, 256u << 10, 1u}) out.varint(v);
}

// Limits are tested one step beyond the last allowed value, such as 1048577 bytes for a root
// capped at 1048576. Cases that change the Index rely on encode_index() writing bad data without
// refusing it, so that the reader is what gets tested. A case should break one rule only, since
// the reader stops at its first error and another message would fail the test.
TEST(Index, HostileIndexesAreRefused) {
  // The byte-level cases rest on the varint form: 0x80 says that another byte follows, so a root
  // ending there is truncated, while 0x81 0x00 spells the value 1 in two bytes where one would do.
  // That last string is built with an explicit length of 6, because a plain literal would end at
  // its zero byte. Index 4 is the format, the first byte after the four of the magic.
  struct Case {
    std::string name;
    std::function<void(Index&)> change_index;     // before encoding
    std::function<void(Served&)> change_served;   // after
    // Part of the expected error text, not all of it, so the reader may wrap the error in more
    // context.
    std::string message;
  } cases[] = {
      {"oversized root", nullptr, [](Served& s) { s.root.resize(MAX_ROOT_SIZE + 1); },
       "index root of 1048577 bytes is above 1048576"},
      {"too many files", nullptr,
       [](Served& s) {
         s.root = root_with([](ByteWriter& out) {
           default_sizes(out);
           out.varint(100'001);
         });
       },
       "file count 100001 is above 100000"},
      {"game above the archive's cap", nullptr,
       [](Served& s) {
         s.root = root_with([](ByteWriter& out) {
           default_sizes(out);
           out.varint(1);
           // 2^34 + 1, one byte more than the 17179869184 that are allowed.
           out.varint((std::uint64_t{1} << 34) + 1);
         });
       },
       "game size 17179869185 is above 17179869184"},
      {"chunk maximum above the cap", nullptr,
       [](Served& s) {
         s.root = root_with([](ByteWriter& out) {
           // Only the third value differs from default_sizes(): 8 MiB against a cap of 4194304.
           for (std::uint64_t v : {16u << 10, 64u << 10, 8u << 20, 1u}) out.varint(v);
         });
       },
       "chunk maximum 8388608 is above 4194304"},
      {"truncated varint", nullptr, [](Served& s) { s.root = "DMXR\x02\x80"; }, "truncated chunk minimum"},
      {"an older format", nullptr, [](Served& s) { s.root[4] = '\x01'; }, "index format 1 is not 2"},
      {"more files and folders than an archive holds", nullptr,
       [](Served& s) {
         s.root = root_with([](ByteWriter& out) {
           default_sizes(out);
           // Files and folders share one allowance of 100000. The files use it up, so the limit
           // left for folders is 0 and a single folder is too many.
           out.varint(100'000);
           out.varint(0);
           out.varint(1);
         });
       },
       "folder count 1 is above 0"},
      {"overlong varint", nullptr, [](Served& s) { s.root = std::string("DMXR\x81\x00", 6); },
       "index format is not minimally encoded"},
      {"bytes after the root", nullptr, [](Served& s) { s.root += '\0'; }, "index root has 1 bytes after its end"},
      {"path outside the game folder", [](Index& i) { i.files[0].path = "Dunmarrow/../a.bin"; }, nullptr,
       "Dunmarrow/../a.bin"},
      {"Windows device name", [](Index& i) { i.files[0].path = "Dunmarrow/aux.bin"; }, nullptr,
       "Windows device path in archive: Dunmarrow/aux.bin"},
      {"letter-case clash", [](Index& i) { i.files[1].path = "Dunmarrow/a.BIN"; std::swap(i.files[0], i.files[1]); },
       nullptr, "archive paths differ only in letter case: Dunmarrow/a.BIN and Dunmarrow/a.bin"},
      {"file and folder", [](Index& i) { i.files[0].path = "Dunmarrow/data"; }, nullptr,
       "\"Dunmarrow/data\" is a file and a folder"},
      {"the same path twice", [](Index& i) { i.files[1].path = i.files[0].path; }, nullptr,
       "\"Dunmarrow/a.bin\" is not listed after \"Dunmarrow/a.bin\""},
      {"folder outside the game folder", [](Index& i) { i.folders[1] = "Dunmarrow/../saves"; }, nullptr,
       "Dunmarrow/../saves"},
      {"folder named as a Windows device", [](Index& i) { i.folders[1] = "Dunmarrow/con"; }, nullptr,
       "Windows device path in archive: Dunmarrow/con"},
      {"folder clashing in letter case with a file's folder", [](Index& i) { i.folders[0] = "Dunmarrow/DATA"; },
       nullptr, "archive paths differ only in letter case: Dunmarrow/data/b.bin and Dunmarrow/DATA"},
      {"folder over the path cap", [](Index& i) { i.folders[1] = "Dunmarrow/" + std::string(4087, 's'); }, nullptr,
       "length of folder path 4097 is above 4096"},
      {"folder that is a file", [](Index& i) { i.folders[0] = "Dunmarrow/a.bin"; }, nullptr,
       "\"Dunmarrow/a.bin\" is a file and a folder"},
      {"folder inside a file", [](Index& i) { i.folders[0] = "Dunmarrow/a.bin/x"; }, nullptr,
       "\"Dunmarrow/a.bin\" is a file and a folder"},
      {"folder holding a file", [](Index& i) { i.folders[0] = "Dunmarrow/data"; }, nullptr,
       "listed folder \"Dunmarrow/data\" is not empty"},
      {"folder holding a listed folder", [](Index& i) { i.folders[0] = "Dunmarrow/data/cache/x"; i.folders.insert(i.folders.begin(), "Dunmarrow/data/cache"); }, nullptr,
       "listed folder \"Dunmarrow/data/cache\" is not empty"},
      {"folders out of order", [](Index& i) { std::swap(i.folders[0], i.folders[1]); }, nullptr,
       "folder \"Dunmarrow/data/cache\" is not listed after \"Dunmarrow/saves\""},
      {"folder with a trailing slash", [](Index& i) { i.folders[1] = "Dunmarrow/saves/"; }, nullptr,
       "\"Dunmarrow/saves/\" names no folder of the game"},
      {"the game folder itself", [](Index& i) { i.folders = {"Dunmarrow"}; }, nullptr,
       "\"Dunmarrow\" names no folder of the game"},
      {"chunk over the maximum",
       [](Index& i) {
         // Both sizes become 262145, one above the maximum; raising only the stored size would
         // meet the check against the plain size instead.
         i.files[0].chunks[0].plain_size = i.files[0].chunks[0].stored_size = (256 << 10) + 1;
         // Keeps the file size equal to its chunks: 50100 + 242145 = 292245, which is 262145 +
         // 30000 + 100. The chunk size is then the only thing wrong.
         i.files[0].size += (256 << 10) + 1 - 20000;
       },
       nullptr, "chunk size 262145 is above 262144"},
      {"chunk below the minimum inside a file", [](Index& i) { std::swap(i.files[0].chunks[0], i.files[0].chunks[2]); },
       nullptr, "chunk of 100 bytes inside \"Dunmarrow/a.bin\" is below the minimum"},
      {"stored chunk larger than plain", [](Index& i) { i.files[0].chunks[2].stored_size = 101; }, nullptr,
       "stored chunk size 101 is above 100"},
      {"chunk past the end of its pack", [](Index& i) { i.packs[0].size = 100'000; }, nullptr,
       "chunk at 90100 of 20000 bytes ends past its pack of 100000 bytes"},
      {"file size unlike its chunks", [](Index& i) { i.files[0].size -= 1; }, nullptr,
       "chunks of \"Dunmarrow/a.bin\" hold 50100 bytes, not 50099"},
      {"page that is not what the table names", nullptr,
       [](Served& s) {
         // Flips one bit in the middle of each page but leaves the map keys alone, so the lookup
         // by the old digest still succeeds and the checksum is what fails.
         for (auto& [digest, page] : s.pages) page[page.size() / 2] ^= 1;
       },
       "SHA-256 checksum mismatch"},
      {"missing page", nullptr, [](Served& s) { s.pages.clear(); }, "no such page"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one case's damage does not carry over to the next.
    Index index = small_index();
    // A nullptr in the table makes an empty std::function, which tests false; calling it would
    // throw.
    if (c.change_index) c.change_index(index);
    Served served = serve(index);
    if (c.change_served) c.change_served(served);
    auto read_back = read(served);
    // Ends the whole test if an index is accepted, since error() below needs a failed result.
    ASSERT_FALSE(read_back) << c.name;
    EXPECT_NE(read_back.error().chain_text().find(c.message), std::string::npos)
        << c.name << ": " << read_back.error().chain_text();
  }
}

// The chunk pages of every file a file-table page lists are announced to
// the source in one call, before the first of them is read, so a client
// fetches them in one round of requests rather than one round per file.
TEST(Index, AnnouncesTheChunkPagesOfATablePageAtOnce) {
  Index index = small_index();
  for (int n = 0; n < 4; ++n) {
    IndexFile file;
    file.path = "Dunmarrow/data/level" + std::to_string(n) + ".pak";
    file.sha256 = digest_of(file.path);
    for (int k = 0; k < 10; ++k) {
      // Offsets restart at 0 for each file, so these ranges overlap one another and those of
      // small_index(). The test needs only distinct digests and ends inside the pack, the last
      // being 200000.
      file.chunks.push_back({digest_of(file.path + std::to_string(k)), 20000, 0, std::uint64_t(k) * 20000, 20000});
      file.size += 20000;
    }
    index.files.push_back(std::move(file));
  }
  // The reader refuses files that do not ascend by path. This must come before serve(), and the
  // comparison by position further down relies on it as well.
  std::ranges::sort(index.files, {}, &IndexFile::path);
  const Served served = serve(index);

  // One inner list per call of the announcement callback, so both the number of calls and their
  // contents can be checked.
  std::vector<std::vector<Digest>> announced;
  std::vector<Digest> read_order;
  std::size_t reads_at_last_announcement = 0;
  auto back = read_index(
      bytes_of(served.root),
      [&](const PageRef& ref) -> Result<std::vector<std::byte>> {
        auto it = served.pages.find(ref.digest);
        if (it == served.pages.end()) return fail("no such page");
        // Recorded only once the page is found, so the list holds the pages that were really
        // handed over, in order.
        read_order.push_back(ref.digest);
        const auto span = bytes_of(it->second);
        return std::vector<std::byte>(span.begin(), span.end());
      },
      [&](std::span<const PageRef> pages) {
        announced.emplace_back();
        for (const PageRef& page : pages) announced.back().push_back(page.digest);
        // Overwritten by each call, which leaves the number of pages read before the last
        // announcement. A value of 1 shows that no chunk page was read ahead of it.
        reads_at_last_announcement = read_order.size();
      });
  ASSERT_TRUE(back) << back.error().chain_text();
  ASSERT_EQ(back->files.size(), 6u);
  for (std::size_t i = 0; i < index.files.size(); ++i) EXPECT_EQ(back->files[i].chunks, index.files[i].chunks);

  // One table page, then five files on chunk pages: two announcements, the
  // second naming every chunk page in the order they are read, made when
  // only the table page had been read.
  ASSERT_EQ(announced.size(), 2u);
  ASSERT_EQ(announced[0].size(), 1u);
  ASSERT_EQ(read_order.size(), served.pages.size());
  EXPECT_EQ(read_order.front(), announced[0][0]);
  // Everything read after the table page, in the same order: the announcement leaves nothing out
  // and names nothing that is not read.
  EXPECT_EQ(announced[1], std::vector<Digest>(read_order.begin() + 1, read_order.end()));
  // Five files have chunk pages, b.bin and the four levels, with at least one page each; a.bin is
  // inline and adds none.
  EXPECT_GE(announced[1].size(), 5u);
  EXPECT_EQ(reads_at_last_announcement, 1u);
}

// A table page that lists more chunk pages than an index may hold gets
// only those within the index's size cap fetched ahead.
TEST(Index, AnnouncesNoMoreThanTheIndexMayHold) {
  constexpr std::uint64_t game = std::uint64_t{1} << 30;
  // Must be more pages of MAX_PAGE_SIZE than MAX_INDEX_SIZE can hold, or nothing would be cut off
  // and the last check would fail.
  constexpr int listed_pages = 40;
  // The table page is written by hand, field by field in the reader's order, because the chunk
  // pages it names do not exist and the encoder could not produce it.
  ByteWriter table;
  table.raw("DMXF");
  table.varint(INDEX_FORMAT);
  table.varint(1);
  table.text("Dunmarrow/data/world.pak");
  table.varint(game);
  table.digest(digest_of("world"));
  table.varint(0);
  table.varint(listed_pages);
  for (int i = 0; i < listed_pages; ++i) {
    table.digest(digest_of("page " + std::to_string(i)));
    table.varint(MAX_PAGE_SIZE);
    table.varint(MAX_PAGE_CHUNKS);
    // Integer division gives 26843545 for each page, in total 24 bytes short of the file. The
    // missing pages end the read first, so that sum does not decide the result.
    table.varint(game / listed_pages);
  }
  Served served;
  const std::string table_page = table.take();
  // Only the table page is served. The chunk pages are announced and then missed at the first
  // read, which gives the expected "no such page".
  served.pages[digest_of(table_page)] = table_page;
  served.root = root_with([&](ByteWriter& out) {
    default_sizes(out);
    out.varint(1);
    out.varint(game);
    out.varint(0);
    out.varint(1);
    out.digest(digest_of(table_page));
    out.varint(table_page.size());
    out.varint(1);
  });

  std::uint64_t announced = 0;
  std::size_t calls = 0;
  auto back = read_index(
      bytes_of(served.root),
      [&](const PageRef& ref) -> Result<std::vector<std::byte>> {
        auto it = served.pages.find(ref.digest);
        if (it == served.pages.end()) return fail("no such page");
        const auto span = bytes_of(it->second);
        return std::vector<std::byte>(span.begin(), span.end());
      },
      [&](std::span<const PageRef> pages) {
        ++calls;
        // Adds the sizes the references declare, not bytes fetched, since most of these pages are
        // never delivered.
        for (const PageRef& page : pages) announced += page.size;
      });
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().chain_text().find("no such page"), std::string::npos) << back.error().chain_text();
  ASSERT_EQ(calls, 2u);
  const std::uint64_t held = served.root.size() + announced;  // the table page is among the announced
  EXPECT_LE(held, MAX_INDEX_SIZE);
  // Together with the line above this pins the cut exactly: what is announced fits under the cap,
  // and one more full page would not.
  EXPECT_GT(held + MAX_PAGE_SIZE, MAX_INDEX_SIZE);
}

TEST(ChunkCodec, StoresRawWhenCompressionDoesNotHelpAndDecodesBoth) {
  // Grows by 16 bytes at a time and stops at exactly 60000, after 3750 repeats.
  std::string words;
  while (words.size() < 60'000) words += "gold and marrow ";
  const std::string noise = test::random_text(60'000, 1);
  for (const std::string* plain : std::array<const std::string*, 2>{&words, &noise}) {
    const std::string stored = encode_chunk(bytes_of(*plain));
    // The pointer comparison tells which text this is: the words must shrink and the noise must
    // not. Noise stored larger than its plain size would then be refused by decode_chunk().
    EXPECT_EQ(stored.size() < plain->size(), plain == &words);
    auto decoded = decode_chunk(bytes_of(stored), static_cast<std::uint32_t>(plain->size()), digest_of(*plain));
    ASSERT_TRUE(decoded) << decoded.error().chain_text();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->data()), decoded->size()), *plain);
  }
}

// ZSTD_compressBound gives room for the worst case, and the resize trims the frame to the length
// ZSTD_compress returns. Calling zstd directly lets the tests make frames that encode_chunk()
// would not.
std::string zstd_frame(const std::string& plain) {
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
  return frame;
}

TEST(ChunkCodec, HostileStoredChunksAreRefused) {
  const std::string zeros(64 << 10, '\0');
  const std::string zeros_frame = zstd_frame(zeros);
  struct Case {
    std::string name;
    std::string stored;
    // The size the index would declare, which may differ from what the frame really holds. When it
    // equals the stored size the bytes are taken as raw: "abc" with size 3 gets as far as the
    // digest check.
    std::uint32_t plain_size;
    // In the size cases this is chosen so that the digest is not what fails: the frame declared
    // one byte too long has the digest of 65537 zeros, so only its length is wrong.
    Digest digest;
    std::string message;
  } cases[] = {
      // 256 MiB of zeros in a few KiB: decoding stops at the declared 64 KiB.
      {"zstd bomb", zstd_frame(std::string(256 << 20, '\0')), 64 << 10, digest_of(zeros),
       "chunk expands past its 65536 plain bytes"},
      {"frame shorter than declared", zeros_frame, (64 << 10) + 1, digest_of(zeros + '\0'),
       "chunk decompresses to 65536 bytes, not 65537"},
      {"bytes after the frame", zeros_frame + "xyz", 64 << 10, digest_of(zeros), "stored chunk has bytes after its frame"},
      {"no frame at all", std::string(100, 'x'), 64 << 10, digest_of(zeros), "chunk does not decompress"},
      {"stored larger than plain", std::string(101, 'x'), 100, digest_of(std::string(101, 'x')),
       "stored chunk of 101 bytes is larger than its 100 plain bytes"},
      {"digest mismatch, compressed", zeros_frame, 64 << 10, digest_of("other"), "SHA-256 checksum mismatch"},
      {"digest mismatch, raw", "abc", 3, digest_of("abd"), "SHA-256 checksum mismatch"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_chunk(bytes_of(c.stored), c.plain_size, c.digest);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().chain_text().find(c.message), std::string::npos)
        << c.name << ": " << decoded.error().chain_text();
  }
}

}  // namespace
}  // namespace launcher::delta
