/*
 * Publishes real directory trees into a store in a temporary directory and checks the result by
 * reading it back. The usual path is make_game(), then published_ok(), whose root digest
 * stored_index() uses to load the index, and then a rebuild from the packs that is compared with
 * the source tree. Publishing twice into one store shows what a second release adds, and
 * publishing into separate stores shows that the output depends only on the tree. The last test
 * carries this through to plan_update() and measures what a client would fetch.
 */
#include "delta/publish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>

#include "core/sha256.h"
#include "delta/plan.h"
#include "delta/store.h"
#include "delta/store_fixture.h"
#include "support/temp_dir.h"

namespace launcher::delta {
namespace {

using test::chunk_digests;
using test::put_file;
using test::random_text;
using test::read_tree;

// A small game: text, an empty file, an executable, random data over many
// chunks, a compressible file, nested folders.
void make_game(const std::filesystem::path& tree) {
  put_file(tree / "Dunmarrow/readme.txt", "DunMarrow\n");
  put_file(tree / "Dunmarrow/empty.dat", "");
  // Its own seed for each random file, so that no two share chunks and confuse the counts of new
  // ones.
  put_file(tree / "Dunmarrow/Dunmarrow.x86_64", random_text(300'000, 1), true);
  put_file(tree / "Dunmarrow/data/world.pak", random_text(3 << 20, 2));
  std::string words;
  while (words.size() < (2u << 20)) words += "the marrow keeps its dungeons in order; ";
  put_file(tree / "Dunmarrow/data/strings.txt", words);
  put_file(tree / "Dunmarrow/data/levels/01/map.bin", random_text(70'000, 3));
}

Published published_ok(const std::filesystem::path& tree, const std::filesystem::path& store) {
  auto published = publish(tree, store);
  // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
  // one returns a Published. On failure the caller gets an empty one and its own checks go on.
  EXPECT_TRUE(published) << published.error().chain_text();
  return published ? *published : Published{};
}

Index stored_index(const std::filesystem::path& store, const Digest& root) {
  auto index = read_stored_index(store, root);
  EXPECT_TRUE(index) << index.error().chain_text();
  return index ? *index : Index{};
}

TEST(Publish, EveryFileRebuildsFromThePacks) {
  launcher::test::TempDir dir;
  make_game(dir / "game");
  const Published published = published_ok(dir / "game", dir / "store");
  const Index index = stored_index(dir / "store", published.root);

  EXPECT_EQ(test::rebuild(dir / "store", index), read_tree(dir / "game"));
  ASSERT_EQ(index.files.size(), 6u);
  EXPECT_EQ(published.files, 6u);
  for (const IndexFile& file : index.files) {
    // Compares two booleans, so it fails both when the flag is lost on this file and when another
    // file gains it.
    EXPECT_EQ(file.executable, file.path == "Dunmarrow/Dunmarrow.x86_64") << file.path;
    EXPECT_EQ(digest_hex(file.sha256), sha256_hex(test::read_all(dir / "game" / file.path))) << file.path;
  }
  // The words compress; random bytes are stored as they are.
  for (const IndexFile& file : index.files) {
    for (const ChunkRef& chunk : file.chunks) {
      // Leaves out a short last chunk, where the fixed cost of a frame could outweigh a tenfold
      // saving.
      if (file.path == "Dunmarrow/data/strings.txt" && chunk.plain_size > 1000) {
        EXPECT_LT(chunk.stored_size * 10, chunk.plain_size);
      }
      if (file.path == "Dunmarrow/data/world.pak") {
        // Equal sizes mean the chunk was stored raw, as random data does not get smaller.
        EXPECT_EQ(chunk.stored_size, chunk.plain_size);
      }
    }
  }
  // Files are ordered by byte value, so the capital D of Dunmarrow.x86_64 comes first, then the
  // three files under data/, then empty.dat and readme.txt.
  ASSERT_EQ(index.files[3].path, "Dunmarrow/data/world.pak");
  // At the maximum chunk size of 256 KiB, 3 MiB would make only 12 chunks, so more than 20 shows
  // that cuts are also made earlier.
  EXPECT_GT(index.files[3].chunks.size(), 20u);
}

TEST(Publish, ASecondReleaseStoresOnlyItsNewChunks) {
  launcher::test::TempDir dir;
  make_game(dir / "game");
  const Published first = published_ok(dir / "game", dir / "store");

  std::string pak = test::read_all(dir / "game/Dunmarrow/data/world.pak");
  // Shifts everything behind the middle by 10000 bytes. Chunks cut at fixed offsets would all
  // change from there on; the limits below hold only if the cuts find their old places again.
  pak.insert(pak.size() / 2, random_text(10'000, 9));
  put_file(dir / "game/Dunmarrow/data/world.pak", pak);
  put_file(dir / "game/Dunmarrow/readme.txt", "DunMarrow 2\n");
  const Published second = published_ok(dir / "game", dir / "store");

  const Index old_index = stored_index(dir / "store", first.root);
  const Index new_index = stored_index(dir / "store", second.root);
  const std::set<Digest> old_chunks = chunk_digests(old_index);
  std::set<Digest> unseen;
  std::uint64_t unseen_bytes = 0;
  for (const IndexFile& file : new_index.files) {
    for (const ChunkRef& chunk : file.chunks) {
      // insert().second is true only the first time a digest is seen, so a chunk that occurs twice
      // is counted once, as the store keeps it once.
      if (!old_chunks.contains(chunk.digest) && unseen.insert(chunk.digest).second) unseen_bytes += chunk.plain_size;
    }
  }
  EXPECT_EQ(second.new_chunks, unseen.size());
  EXPECT_EQ(second.new_plain_bytes, unseen_bytes);
  // The readme's one chunk and the two or three around the insertion.
  EXPECT_GE(unseen.size(), 2u);
  EXPECT_LE(unseen.size(), 5u);
  // Two chunks of the largest size, the 10000 inserted bytes and the 12 bytes of the new readme:
  // 534300 in all.
  EXPECT_LT(unseen_bytes, 2u * DEFAULT_CHUNK_SIZES.max + 10'000 + 12);
  EXPECT_EQ(second.packs_written, 1u);
  EXPECT_EQ(test::rebuild(dir / "store", new_index), read_tree(dir / "game"));
  // The first release must stay readable after the second, so publishing may add to the store but
  // not replace what an older index refers to.
  EXPECT_EQ(test::rebuild(dir / "store", old_index).at("Dunmarrow/readme.txt"), "DunMarrow\n");

  // The same tree once more: nothing new, the same root.
  const Published third = published_ok(dir / "game", dir / "store");
  EXPECT_EQ(third.root, second.root);
  EXPECT_EQ(third.new_chunks, 0u);
  EXPECT_EQ(third.packs_written, 0u);
  EXPECT_EQ(third.pages_written, 0u);
}

TEST(Publish, TheSameTreeGivesTheSameStoreByteForByte) {
  launcher::test::TempDir dir;
  make_game(dir / "game");
  PublishOptions small_packs;
  small_packs.pack_size_cap = 1 << 20;  // several packs
  auto a = publish(dir / "game", dir / "a", small_packs);
  auto b = publish(dir / "game", dir / "b", small_packs);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->root, b->root);
  EXPECT_GE(a->packs_written, 3u);
  const auto store_a = read_tree(dir / "a");
  // Compares names as well as contents, so a time stamp or a directory order leaking into the
  // output would show here.
  EXPECT_EQ(store_a, read_tree(dir / "b"));
  for (const auto& [name, bytes] : store_a) {
    // Every file is named after its content.
    EXPECT_EQ(std::filesystem::path(name).stem().string(), sha256_hex(bytes)) << name;
  }
}

// Folders the game ships empty are in the index, only the innermost ones:
// the others follow from them and from the files.
TEST(Publish, TheIndexKeepsTheEmptyFolders) {
  launcher::test::TempDir dir;
  make_game(dir / "game");
  // "Dunmarrow/logs" is empty but for "old" and so is implied by it; "levels/02" is empty beside
  // "levels/01", which holds a file.
  for (const char* folder : {"Dunmarrow/saves", "Dunmarrow/logs/old", "Dunmarrow/data/levels/02"}) {
    std::filesystem::create_directories(dir / "game" / folder);
  }
  const Published published = published_ok(dir / "game", dir / "store");
  EXPECT_EQ(published.empty_folders, 3u);
  EXPECT_EQ(stored_index(dir / "store", published.root).folders,
            (std::vector<std::string>{"Dunmarrow/data/levels/02", "Dunmarrow/logs/old", "Dunmarrow/saves"}));

  // The release tool's form: every folder, named as archive entries are,
  // gives the same index.
  std::vector<GameFile> files;
  std::vector<std::string> folders;
  // The iterator promises no order, so the equal root at the end also shows that the order of the
  // lists passed in does not matter.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "game")) {
    const std::string name = entry.path().lexically_relative(dir / "game").generic_string();
    if (entry.is_directory()) {
      // Folders that hold files are passed too; publish() has to drop them, as the index lists
      // only empty ones.
      folders.push_back(name + "/");
    } else {
      const bool executable = (entry.status().permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      files.push_back({name, entry.path(), executable});
    }
  }
  auto listed = publish(std::move(files), std::move(folders), dir / "listed");
  ASSERT_TRUE(listed) << listed.error().chain_text();
  EXPECT_EQ(listed->root, published.root);
}

TEST(Publish, ATreeTheArchiveWouldRefuseIsNotPublished) {
  struct Case {
    std::vector<std::string> entries;  // files, and empty folders ending in "/"
    std::string message;
  } cases[] = {
      {{"Other/readme.txt"}, "archive must contain Dunmarrow/ only"},
      {{"Dunmarrow/Data/a.txt", "Dunmarrow/data/b.txt"}, "archive paths differ only in letter case"},
      {{"Dunmarrow/con.txt"}, "Windows device path in archive: Dunmarrow/con.txt"},
      {{"Dunmarrow/Data/a.txt", "Dunmarrow/data/"}, "archive paths differ only in letter case"},
      {{"Dunmarrow/readme.txt", "Dunmarrow/aux/"}, "Windows device path in archive: Dunmarrow/aux"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so files of an earlier case cannot cause the error. The
    // letter-case cases need a file system that tells "Data" from "data"; elsewhere the two would
    // become one folder.
    launcher::test::TempDir dir;
    for (const std::string& entry : c.entries) {
      if (entry.ends_with('/')) {
        std::filesystem::create_directories(dir / "game" / entry);
      } else {
        put_file(dir / "game" / entry, "x");
      }
    }
    auto published = publish(dir / "game", dir / "store");
    ASSERT_FALSE(published) << c.message;
    EXPECT_NE(published.error().chain_text().find(c.message), std::string::npos) << published.error().chain_text();
  }
}

// Writes `size` seeded random bytes to `out` in pieces.
void write_random(std::ofstream& out, std::uint64_t size, std::uint64_t seed) {
  constexpr std::size_t PIECE = 8 << 20;
  for (std::uint64_t done = 0; done < size; done += PIECE) {
    // Piece n is seeded with seed + n, and the last piece takes only what is left. Half a GiB uses
    // 64 seeds, such as 1000 to 1063, so callers must space their seeds further apart than that to
    // avoid equal pieces.
    const std::string piece = random_text(std::min<std::uint64_t>(PIECE, size - done), seed + done / PIECE);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

// 1 MiB inserted in the middle of a 1 GiB file: a client holding the old
// release's index pages and chunks fetches the root, the pages that changed
// and the new chunks, and all of it within 1.25 MiB.
TEST(Publish, OneMebibyteInsertedIntoAGibibyteFileMovesAtMostOneAndAQuarter) {
  launcher::test::TempDir dir;
  constexpr std::uint64_t GIB = 1 << 30, MIB = 1 << 20;
  for (int v = 1; v <= 2; ++v) {
    const std::filesystem::path tree = dir / ("game" + std::to_string(v));
    put_file(tree / "Dunmarrow/readme.txt", "DunMarrow\n");
    put_file(tree / "Dunmarrow/Dunmarrow.x86_64", random_text(5 * MIB, 77), true);
    std::filesystem::create_directories(tree / "Dunmarrow/data");
    // Declared inside the loop so that its destructor flushes and closes the file before the tree
    // is published.
    std::ofstream pak(tree / "Dunmarrow/data/world.pak", std::ios::binary);
    write_random(pak, GIB / 2, 1000);  // the first half's pieces are the same in both
    if (v == 2) write_random(pak, MIB, 5000);
    write_random(pak, GIB / 2, 2000);
  }
  const Published first = published_ok(dir / "game1", dir / "store");
  // Goes into the same store as the first release, which makes new_chunks count only what the
  // first one lacks.
  const Published second = published_ok(dir / "game2", dir / "store");
  const std::uint64_t game = second.bytes;

  std::vector<Index> installed{stored_index(dir / "store", first.root)};
  // Must stay alive during the call below, which gets only a view of it.
  const std::string root = test::read_all(root_path(dir / "store", second.root));
  // Both page sources read the store on disk, so nothing is downloaded; the cost is taken from the
  // totals the plan keeps.
  auto plan = plan_update(installed, std::as_bytes(std::span(root)), store_page_source(dir / "store"),
                          store_page_source(dir / "store"));
  ASSERT_TRUE(plan) << plan.error().chain_text();
  std::printf("index %llu bytes (root %llu) = %.4f %% of %llu; 1 MiB inserted: root %llu + %zu pages %llu + %zu chunks "
              "in %zu runs %llu = %llu bytes (%.3f MiB)\n",
              static_cast<unsigned long long>(second.index_bytes), static_cast<unsigned long long>(second.root_size),
              100.0 * static_cast<double>(second.index_bytes) / static_cast<double>(game),
              static_cast<unsigned long long>(game), static_cast<unsigned long long>(plan->index.root_size),
              plan->fetched_pages.size(), static_cast<unsigned long long>(plan->page_bytes),
              static_cast<std::size_t>(std::accumulate(plan->runs.begin(), plan->runs.end(), std::size_t{0},
                                                       [](std::size_t n, const ChunkRun& r) { return n + r.chunks.size(); })),
              plan->runs.size(), static_cast<unsigned long long>(plan->chunk_bytes),
              static_cast<unsigned long long>(plan->fetch_bytes()), static_cast<double>(plan->fetch_bytes()) / MIB);

  EXPECT_LE(plan->fetch_bytes(), MIB + MIB / 4);
  // The inserted bytes are random, so they are neither in the old release nor compressible, and at
  // least that much has to be fetched. A lower figure would mean that the plan misses chunks.
  EXPECT_GE(plan->chunk_bytes, MIB);
  // The whole index may take at most a thousandth of the game, here about 1.08 MB.
  EXPECT_LE(second.index_bytes * 1000, game);
  // What the plan fetches and what the client holds make the whole release.
  std::set<Digest> have = chunk_digests(installed[0]);
  for (const ChunkRun& run : plan->runs) {
    for (const ChunkRef& chunk : run.chunks) have.insert(chunk.digest);
  }
  for (const Digest& digest : chunk_digests(plan->index)) EXPECT_TRUE(have.contains(digest));
  std::uint64_t planned = 0;
  for (const ChunkRun& run : plan->runs) planned += run.chunks.size();
  // The runs hold as many chunks as the second publish added, so no chunk is requested twice or
  // needlessly.
  EXPECT_EQ(second.new_chunks, planned);
}

}  // namespace
}  // namespace launcher::delta
