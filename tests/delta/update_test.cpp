// Updating an installed release by chunks, against a real loopback server
// serving a chunk store published by the library and the archives beside it.
#include "delta/update.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/hex.h"
#include "core/sha256.h"
#include "delta/publish.h"
#include "delta/shared_storage.h"
#include "delta/store_fixture.h"
#include "install/layout.h"
#include "install/recording_reporter.h"
#include "install/release.h"
#include "install/room.h"
#include "install/verify.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace launcher::delta {
namespace {

// What the engine and the console flow hand the install: updates by chunks on.
install::TransferOptions by_chunks() {
  install::TransferOptions options;
  options.chunks = chunk_updates();
  return options;
}

using Tree = std::map<std::string, std::string>;  // path under the game folder's parent -> bytes

constexpr std::string_view ARCHIVE = "Dunmarrow-Linux.tar.gz";

Tree first_tree() {
  Tree tree{{"Dunmarrow/Dunmarrow.exe", "game v1 start"}, {"Dunmarrow/data/big.pak", test::random_text(3 << 20, 1)}};
  for (int i = 0; i < 6; ++i)
    tree["Dunmarrow/data/small" + std::to_string(i) + ".bin"] = test::random_text(9000 + i, 10 + i);
  return tree;
}

// 64 KiB inserted into the middle of the pak, 4 KiB overwritten near its
// end, one small file changed, one removed and one added.
Tree second_tree() {
  Tree tree = first_tree();
  std::string& pak = tree["Dunmarrow/data/big.pak"];
  pak.insert(pak.size() / 2, test::random_text(64 << 10, 2));
  pak.replace(pak.size() - (200 << 10), 4 << 10, test::random_text(4 << 10, 3));
  tree["Dunmarrow/data/small1.bin"] = test::random_text(9100, 4);
  tree.erase("Dunmarrow/data/small5.bin");
  tree["Dunmarrow/data/new.bin"] = test::random_text(20000, 5);
  return tree;
}

// A third release: the pak's start overwritten, small3 changed.
Tree third_tree() {
  Tree tree = second_tree();
  tree["Dunmarrow/data/big.pak"].replace(1000, 8 << 10, test::random_text(8 << 10, 6));
  tree["Dunmarrow/data/small3.bin"] = test::random_text(7000, 7);
  return tree;
}

void write_tree(const std::filesystem::path& folder, const Tree& tree) {
  for (const auto& [path, bytes] : tree) test::put_file(folder / path, bytes, path.ends_with(".exe"));
}

// `empty` names folders ("Dunmarrow/.../") the release ships without files.
void write_archive(const std::filesystem::path& path, const Tree& tree, const std::vector<std::string>& empty = {}) {
  std::vector<launcher::test::ArchiveEntry> entries{launcher::test::folder_entry("Dunmarrow/")};
  std::set<std::string> folders{"Dunmarrow/"};
  for (const std::string& folder : empty) {
    if (folders.insert(folder).second) entries.push_back(launcher::test::folder_entry(folder));
  }
  for (const auto& [name, bytes] : tree) {
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    if (folders.insert(folder).second) entries.push_back(launcher::test::folder_entry(folder));
    entries.push_back(launcher::test::file_entry(name, bytes, name.ends_with(".exe") ? 0755 : 0644));
  }
  launcher::test::write_tar_gz(path, entries);
}

// The game files of an installed version (without files.json and the kept
// index) by path, with their digests, which a failure prints readably.
std::map<std::string, std::string> installed_tree(const std::filesystem::path& version) {
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : test::read_tree(version / "Dunmarrow"))
    digests["Dunmarrow/" + path] = sha256_hex(bytes);
  return digests;
}

std::map<std::string, std::string> digests_of(const Tree& tree) {
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : tree) digests[path] = sha256_hex(bytes);
  return digests;
}

enum class Fault {
  none,
  damaged_linked_file,
  damaged_chunk_source,
  cut_chunk_source,
  flipped_pack_byte,
  pack_missing,
  whole_file_for_range,
  truncated_pack,
  pack_and_archive_missing,
  // Every pack range is cut off after about half its bytes, and the archive
  // is gone: nothing can complete, what arrived is all a resume has.
  cut_ranges_no_archive,
  server_error,  // 503 for every pack
};

// A static server over `folder` (the release folder: archives by digest and
// the chunk store under chunks/), answering single ranges, with one fault.
class StoreServer {
 public:
  StoreServer(std::filesystem::path folder, std::map<std::string, std::filesystem::path> archives)
      : folder_(std::move(folder)),
        archives_(std::move(archives)),
        server_([this](const launcher::test::HttpRequest& r, launcher::test::HttpConnection& c) { serve(r, c); }) {}

  manifest::BaseUrl base() const { return *manifest::validate_base_url(server_.url("/d/")); }
  void set_fault(Fault fault) { fault_ = fault; }

  std::uint64_t store_bytes() const { return store_bytes_; }
  std::uint64_t pack_bytes() const { return pack_bytes_; }
  int pack_requests() const { return pack_requests_; }
  int archive_requests() const { return archive_requests_; }
  struct Range {
    std::uint64_t first = 0, size = 0;
  };
  // Every pack range asked for, in the order they came.
  std::vector<Range> ranges() const {
    const std::lock_guard held(lock_);
    return ranges_;
  }

 private:
  void serve(const launcher::test::HttpRequest& r, launcher::test::HttpConnection& c) {
    const std::string path = r.path();
    if (path == "/d/" + std::string(ARCHIVE)) {
      ++archive_requests_;
      const std::string digest = r.target.substr(r.target.find("sha256=") + 7);
      const auto found = archives_.find(digest);
      if (found == archives_.end() || fault_ == Fault::pack_and_archive_missing ||
          fault_ == Fault::cut_ranges_no_archive)
        return c.respond(404, "no");
      return launcher::test::respond_with_ranges(r, c, launcher::test::read_file(found->second));
    }
    if (!path.starts_with("/d/chunks/")) return c.respond(404, "no");
    const std::filesystem::path file = folder_ / path.substr(3);
    const bool pack = path.ends_with(".pack");
    if (pack) ++pack_requests_;
    if (pack && (fault_ == Fault::pack_missing || fault_ == Fault::pack_and_archive_missing))
      return c.respond(404, "no");
    if (pack && fault_ == Fault::server_error) return c.respond(503, "busy");
    if (!std::filesystem::is_regular_file(file)) return c.respond(404, "no");
    std::string body = launcher::test::read_file(file);
    if (pack && fault_ == Fault::flipped_pack_byte) {
      for (std::size_t at = 100; at < body.size(); at += 4096) body[at] = static_cast<char>(body[at] ^ 0x20);
    }
    if (pack && fault_ == Fault::truncated_pack) body.resize(body.size() / 3);
    const auto range = r.header("Range");
    if (!range || fault_ == Fault::whole_file_for_range) return count_and_send(c, 200, body, {}, pack);
    // "bytes=A-B"; a range past the end is clamped, as static servers do.
    const std::string bounds = range->substr(6);
    std::uint64_t first = 0, last = 0;
    const auto dash = bounds.find('-');
    std::from_chars(bounds.data(), bounds.data() + dash, first);
    std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), last);
    if (first >= body.size()) return c.respond(416, "");
    last = std::min<std::uint64_t>(last, body.size() - 1);
    const std::string part = body.substr(first, last - first + 1);
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Range",
         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(body.size())}};
    if (pack) {
      const std::lock_guard held(lock_);
      ranges_.push_back(Range{first, part.size()});
    }
    if (pack && fault_ == Fault::cut_ranges_no_archive) {
      const std::string half = part.substr(0, part.size() / 2);
      store_bytes_ += half.size();
      pack_bytes_ += half.size();
      c.respond_head(206, part.size(), headers);
      c.write(half);
      return;
    }
    count_and_send(c, 206, part, headers, pack);
  }

  void count_and_send(launcher::test::HttpConnection& c, int status, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers, bool pack) {
    store_bytes_ += body.size();
    if (pack) pack_bytes_ += body.size();
    c.respond(status, body, headers);
  }

  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> archives_;
  std::atomic<Fault> fault_{Fault::none};
  std::atomic<std::uint64_t> store_bytes_{0}, pack_bytes_{0};
  std::atomic<int> pack_requests_{0}, archive_requests_{0};
  mutable std::mutex lock_;
  std::vector<Range> ranges_;
  launcher::test::HttpServer server_;  // last: stops before the rest goes
};

struct Release {
  Published published;
  std::filesystem::path archive;
  manifest::Manifest manifest;
};

// Two releases published into one folder: archives and one chunk store.
struct Fixture {
  launcher::test::TempDir dir;
  std::filesystem::path folder = dir / "server";
  std::filesystem::path root = dir / "root";
  Release one = publish_release("1.0", first_tree());
  Release two = publish_release("2.0", second_tree());
  StoreServer server{folder,
                     {{sha256_hex(launcher::test::read_file(one.archive)), one.archive},
                      {sha256_hex(launcher::test::read_file(two.archive)), two.archive}}};
  launcher::test::RecordingReporter reporter;

  Release publish_release(const std::string& version, const Tree& tree, const std::vector<std::string>& empty = {}) {
    const std::filesystem::path source = dir / ("tree-" + version);
    write_tree(source, tree);
    for (const std::string& folder : empty) std::filesystem::create_directories(source / folder);
    Release release;
    auto published = publish(source, folder / "chunks");
    EXPECT_TRUE(published) << published.error().chain_text();
    release.published = *published;
    release.archive = dir / ("archive-" + version + ".tar.gz");
    write_archive(release.archive, tree, empty);
    const std::string body = launcher::test::read_file(release.archive);
    release.manifest.version = version;
    release.manifest.platforms["linux"] = manifest::Artifact{std::string(ARCHIVE), sha256_hex(body), body.size()};
    release.manifest.indexes["linux"] =
        manifest::DocumentDigest{digest_hex(release.published.root), release.published.root_size};
    return release;
  }

  void install_first() {
    auto pointer = install::install_release(root, server.base(), one.manifest, std::nullopt, reporter, by_chunks());
    ASSERT_TRUE(pointer) << pointer.error().chain_text();
    // The archive path keeps the index too, so the next update can go by chunks.
    ASSERT_TRUE(std::filesystem::exists(root_path(root / "versions/1.0/chunks", one.published.root)));
  }
};

void expect_exactly(const std::filesystem::path& root, std::string_view version, const Tree& tree) {
  EXPECT_EQ(installed_tree(install::version_folder(root, version)), digests_of(tree));
  launcher::test::RecordingReporter quiet;
  auto report = install::verify_version(root, version, quiet);
  ASSERT_TRUE(report) << report.error().chain_text();
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->file_count, tree.size());
}

TEST(UpdateByChunks, InstallsTheNewVersionExactlyFetchingOnlyItsNewChunks) {
  Fixture f;
  f.install_first();
  const std::uint64_t before = f.server.store_bytes();
  const int archives_before = f.server.archive_requests();

  launcher::test::RecordingReporter progress;
  auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", progress, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_EQ(*pointer, (install::Pointer{"2.0", "1.0"}));
  expect_exactly(f.root, "2.0", second_tree());
  EXPECT_EQ(f.server.archive_requests(), archives_before);

  // Every pack byte served is a chunk the second publish had to store: the
  // ones version 1.0 already had stayed on the server.
  EXPECT_EQ(f.server.pack_bytes(), f.two.published.new_stored_bytes);
  // About 100 KB changed; each edit also re-sends the chunks around it (64
  // KiB on average), far from the 3 MiB pak.
  EXPECT_LT(f.server.pack_bytes(), (600u << 10));
  // The reporter's total is what crossed the network: root, pages, packs.
  const std::uint64_t fetched = f.server.store_bytes() - before;
  const std::pair<std::uint64_t, std::uint64_t> all_fetched{fetched, fetched};
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_NE(std::ranges::find(progress.calls, all_fetched), progress.calls.end());
  EXPECT_EQ(progress.calls.front().second, fetched);

  // Unchanged files share the old version's bytes on disk, linked or cloned;
  // changed ones are new.
  const auto v1 = f.root / "versions/1.0/Dunmarrow", v2 = f.root / "versions/2.0/Dunmarrow";
  for (std::string_view same : {"Dunmarrow.exe", "data/small0.bin", "data/small4.bin"}) {
    EXPECT_TRUE(test::shares_storage(v1 / same, v2 / same)) << same;
  }
  EXPECT_FALSE(test::shares_storage(v1 / "data/big.pak", v2 / "data/big.pak"));
  EXPECT_FALSE(test::shares_storage(v1 / "data/small1.bin", v2 / "data/small1.bin"));
  EXPECT_TRUE(std::filesystem::status(v2 / "Dunmarrow.exe").permissions() ==
              std::filesystem::status(v1 / "Dunmarrow.exe").permissions());
  expect_exactly(f.root, "1.0", first_tree());

  // The new version keeps its own index for the update after it, and the
  // fetched chunks are gone from the downloads folder.
  EXPECT_TRUE(std::filesystem::exists(root_path(f.root / "versions/2.0/chunks", f.two.published.root)));
  EXPECT_FALSE(std::filesystem::exists(f.root / "downloads/chunks"));
  // files.json lists every file with its size and digest, as the archive path writes it.
  auto list = install::parse_file_list(launcher::test::read_file(f.root / "versions/2.0/files.json"));
  ASSERT_TRUE(list);
  std::map<std::string, std::pair<std::uint64_t, std::string>> listed, expected;
  for (const auto& e : list->files) listed[e.path] = {e.size, e.sha256};
  for (const auto& [path, bytes] : second_tree()) expected[path] = {bytes.size(), sha256_hex(bytes)};
  EXPECT_EQ(listed, expected);
}

// Skipping a version costs the union of the changes: every chunk of the
// newest release that the installed one lacks, once, from two packs.
TEST(UpdateByChunks, SkippingAVersionFetchesEachMissingChunkOnce) {
  Fixture f;
  f.install_first();
  const Release three = f.publish_release("3.0", third_tree());
  auto newest = read_stored_index(f.folder / "chunks", three.published.root);
  auto oldest = read_stored_index(f.folder / "chunks", f.one.published.root);
  ASSERT_TRUE(newest && oldest);
  std::set<Digest> installed, missing;
  std::set<std::uint32_t> packs;
  std::uint64_t missing_bytes = 0;
  for (const IndexFile& file : oldest->files) {
    for (const ChunkRef& chunk : file.chunks) installed.insert(chunk.digest);
  }
  for (const IndexFile& file : newest->files) {
    for (const ChunkRef& chunk : file.chunks) {
      if (installed.contains(chunk.digest) || !missing.insert(chunk.digest).second) continue;
      missing_bytes += chunk.stored_size;
      packs.insert(chunk.pack);
    }
  }
  ASSERT_EQ(packs.size(), 2u);
  const int archives_before = f.server.archive_requests();
  const int packs_before = f.server.pack_requests();
  const std::uint64_t pack_bytes_before = f.server.pack_bytes();

  auto pointer = install::install_release(f.root, f.server.base(), three.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  expect_exactly(f.root, "3.0", third_tree());
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  EXPECT_EQ(f.server.pack_bytes() - pack_bytes_before, missing_bytes);
  EXPECT_GE(f.server.pack_requests() - packs_before, 2);
}

// A folder the release ships empty (a saves or logs folder) is there after an
// update by chunks, as an install from the archive leaves it.
TEST(UpdateByChunks, CreatesTheFoldersTheReleaseShipsEmpty) {
  Fixture f;
  f.install_first();
  const std::vector<std::string> empty{"Dunmarrow/logs/old/", "Dunmarrow/saves/"};
  const Release three = f.publish_release("3.0", third_tree(), empty);
  const int archives_before = f.server.archive_requests();
  auto pointer = install::install_release(f.root, f.server.base(), three.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  expect_exactly(f.root, "3.0", third_tree());
  const std::filesystem::path version = install::version_folder(f.root, "3.0");
  for (const std::string& folder : empty) EXPECT_TRUE(std::filesystem::is_directory(version / folder)) << folder;
  const std::filesystem::path old_logs = version / "Dunmarrow/logs/old";
  EXPECT_TRUE(std::filesystem::is_directory(old_logs) && std::filesystem::is_empty(old_logs));
}

TEST(UpdateByChunks, ACancelEndsTheUpdateWithoutTheArchive) {
  Fixture f;
  f.install_first();
  const int archives_before = f.server.archive_requests();
  f.reporter.cancel = true;
  auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_FALSE(pointer);
  EXPECT_NE(pointer.error().find_kind(ErrorKind::cancelled), nullptr) << pointer.error().chain_text();
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  EXPECT_FALSE(std::filesystem::exists(f.root / "versions/2.0"));
  expect_exactly(f.root, "1.0", first_tree());
}

TEST(UpdateByChunks, EveryFaultEitherInstallsTheNewVersionByTheArchiveOrKeepsTheOldOne) {
  struct Case {
    const char* name;
    Fault fault;
    bool installs;
    // The fixture's new chunks are one run (publish appends them to one
    // pack in order); a range failing its chunks' digests or cut short is
    // asked for once more, nothing else is.
    int pack_requests;
  };
  const Case cases[] = {
      {"a flipped byte in a pack", Fault::flipped_pack_byte, true, 2},
      {"a 404 for a pack", Fault::pack_missing, true, 1},
      {"a 200 for a range", Fault::whole_file_for_range, true, 1},
      {"a truncated pack", Fault::truncated_pack, true, 1},
      {"no pack and no archive", Fault::pack_and_archive_missing, false, 1},
      {"a 503 for a pack from the only server", Fault::server_error, true, 1},
      // The player changed installed files: neither a link nor a chunk may carry that on.
      {"a changed installed file that did not change in the release", Fault::damaged_linked_file, true, 1},
      {"a changed installed file that chunks come from", Fault::damaged_chunk_source, true, 1},
      {"an installed file that chunks come from, cut short", Fault::cut_chunk_source, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_first();
    f.server.set_fault(c.fault);
    const auto v1 = f.root / "versions/1.0/Dunmarrow/data";
    if (c.fault == Fault::damaged_linked_file) test::put_file(v1 / "small4.bin", "changed by the player");
    if (c.fault == Fault::damaged_chunk_source) {
      std::string pak = test::read_all(v1 / "big.pak");
      pak[100] = static_cast<char>(pak[100] ^ 1);
      test::put_file(v1 / "big.pak", pak);
    }
    if (c.fault == Fault::cut_chunk_source) {
      test::put_file(v1 / "big.pak", test::read_all(v1 / "big.pak").substr(0, 1 << 20));
    }
    const bool damaged = c.fault == Fault::damaged_linked_file || c.fault == Fault::damaged_chunk_source ||
                         c.fault == Fault::cut_chunk_source;
    const int archives_before = f.server.archive_requests();
    auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
    // Every fault falls back to the archive, once, never to the chunks again.
    EXPECT_EQ(f.server.archive_requests(), archives_before + 1);
    EXPECT_EQ(f.server.pack_requests(), c.pack_requests);
    if (c.installs) {
      ASSERT_TRUE(pointer) << pointer.error().chain_text();
      expect_exactly(f.root, "2.0", second_tree());
      EXPECT_FALSE(std::filesystem::exists(f.root / "downloads/chunks"));
    } else {
      EXPECT_FALSE(pointer);
      EXPECT_EQ(install::read_pointer(f.root).value(), (install::Pointer{"1.0", std::nullopt}));
      EXPECT_FALSE(std::filesystem::exists(f.root / "versions/2.0"));
    }
    if (!damaged) expect_exactly(f.root, "1.0", first_tree());
  }
}

// ---- Room on the drive -------------------------------------------------------

// The free bytes of the file system holding `path`.
std::uint64_t free_bytes(const std::filesystem::path& path) {
  struct statvfs fs{};
  EXPECT_EQ(::statvfs(path.c_str(), &fs), 0);
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Fills the drive holding `folder` until about `left` bytes are free.
void leave_free(const std::filesystem::path& folder, std::uint64_t left) {
  const std::uint64_t free = free_bytes(folder);
  ASSERT_GT(free, left);
  launcher::test::write_file(folder / "filler", std::string(free - left, 'f'));
  ASSERT_LE(free_bytes(folder), left);
  ASSERT_GE(free_bytes(folder) + 8192, left);
}

// Run by the test below, on a small disk of its own (the SMALL_DISK folder):
// version 1.0 installed there, then the drive filled so that the update by
// chunks does not fit, then so that it fits where the whole archive would not.
TEST(UpdateByChunks, DISABLED_OnASmallDisk) {
  const char* disk = std::getenv("SMALL_DISK");
  ASSERT_NE(disk, nullptr);
  Fixture f;
  f.root = std::filesystem::path(disk) / "root";
  std::uint64_t unpacked = 0;
  for (const auto& [path, bytes] : second_tree()) unpacked += bytes.size();
  f.two.manifest.unpacked_sizes["linux"] = unpacked;
  f.install_first();
  const int archives_before = f.server.archive_requests();
  const int packs_before = f.server.pack_requests();

  // Far too little: refused once the index is read, before any chunk, and
  // never by the archive, which needs more still.
  leave_free(disk, 64 * 1024);
  auto refused = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_FALSE(refused);
  const Error* no_room = refused.error().find_kind(ErrorKind::no_room);
  ASSERT_NE(no_room, nullptr) << refused.error().chain_text();
  EXPECT_TRUE(no_room->message().starts_with("Dunmarrow 2.0 needs ")) << no_room->message();
  EXPECT_EQ(f.server.pack_requests(), packs_before);
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  EXPECT_FALSE(std::filesystem::exists(f.root / "versions/2.0"));
  expect_exactly(f.root, "1.0", first_tree());

  // Room for the chunks and the changed files but not for the archive with
  // its unpacked files: the update by chunks counts only what it writes.
  std::filesystem::remove(std::filesystem::path(disk) / "filler");
  const manifest::Artifact& archive = f.two.manifest.platforms.at("linux");
  const std::uint64_t archive_need = install::archive_install_need(f.root, f.two.manifest, archive);
  leave_free(disk, archive_need - 64 * 1024);
  auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_GT(f.server.pack_requests(), packs_before);
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  expect_exactly(f.root, "2.0", second_tree());
}

TEST(UpdateByChunks, RoomIsCheckedForWhatTheChunksWriteBeforeAnyIsFetched) {
  if (!launcher::test::private_mounts_work()) GTEST_SKIP() << "unshare -rm cannot make a private mount namespace here";
  launcher::test::TempDir tmp;
  const std::filesystem::path disk = tmp / "disk";
  std::filesystem::create_directories(disk);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const launcher::test::SmallDiskRun run = launcher::test::run_on_small_disk(
      64 << 20, disk,
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=UpdateByChunks.DISABLED_OnASmallDisk"},
      launcher::test::ChildOptions{.env = launcher::test::environment_with({{"SMALL_DISK", disk.string()}}),
                                   .fd3 = {}});
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

// The new chunks of `release` that `installed` lacks, each once.
std::vector<ChunkRef> new_chunks(const std::filesystem::path& store, const Release& installed, const Release& release) {
  auto have = read_stored_index(store, installed.published.root);
  auto want = read_stored_index(store, release.published.root);
  EXPECT_TRUE(have && want);
  std::set<Digest> held = test::chunk_digests(*have), taken;
  std::vector<ChunkRef> chunks;
  for (const IndexFile& file : want->files) {
    for (const ChunkRef& chunk : file.chunks) {
      if (!held.contains(chunk.digest) && taken.insert(chunk.digest).second) chunks.push_back(chunk);
    }
  }
  return chunks;
}

// A run cut short (here by ranges that end halfway, and no archive to fall
// back on) keeps the chunks that arrived whole; the next run asks only for
// the rest.
TEST(UpdateByChunks, ARunCutShortResumesWithOnlyTheChunksStillMissing) {
  Fixture f;
  f.install_first();
  f.server.set_fault(Fault::cut_ranges_no_archive);
  auto cut = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_FALSE(cut);
  EXPECT_EQ(install::read_pointer(f.root).value(), (install::Pointer{"1.0", std::nullopt}));
  EXPECT_FALSE(std::filesystem::exists(f.root / "versions/2.0"));
  expect_exactly(f.root, "1.0", first_tree());

  std::uint64_t left = 0;
  std::size_t kept = 0;
  for (const ChunkRef& chunk : new_chunks(f.folder / "chunks", f.one, f.two)) {
    if (std::filesystem::exists(f.root / "downloads/chunks" / (digest_hex(chunk.digest) + ".chunk"))) {
      ++kept;
    } else {
      left += chunk.stored_size;
    }
  }
  ASSERT_GT(kept, 0u);
  ASSERT_GT(left, 0u);

  f.server.set_fault(Fault::none);
  const std::uint64_t before = f.server.pack_bytes();
  launcher::test::RecordingReporter progress;
  auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", progress, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  expect_exactly(f.root, "2.0", second_tree());
  // Each cut kept a prefix of what it asked for, so what is left lies in one
  // piece of the pack: exactly its bytes cross again.
  EXPECT_EQ(f.server.pack_bytes() - before, left);
  EXPECT_LT(left, f.two.published.new_stored_bytes);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_LT(progress.calls.back().second, f.two.published.new_stored_bytes);
  EXPECT_FALSE(std::filesystem::exists(f.root / "downloads/chunks"));
}

// A server that does not answer or sends bad bytes is passed over for the
// next, for the rest of the run; the update still goes by chunks.
TEST(UpdateByChunks, AFailingServerIsPassedOverForTheNextOne) {
  struct Case {
    const char* name;
    Fault fault;
    bool refused;
  };
  const Case cases[] = {
      {"a refused connection", Fault::none, true},
      {"a 503 for a pack", Fault::server_error, false},
      {"bytes that fail their digest", Fault::flipped_pack_byte, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_first();
    StoreServer second(f.folder, {});
    std::optional<manifest::BaseUrl> dead;
    {
      launcher::test::HttpServer gone([](const launcher::test::HttpRequest&, launcher::test::HttpConnection&) {});
      dead = *manifest::validate_base_url(gone.url("/d/"));
    }
    f.server.set_fault(c.fault);
    const manifest::Servers servers(std::vector<manifest::BaseUrl>{c.refused ? *dead : f.server.base(), second.base()});
    const int archives_before = f.server.archive_requests();
    auto pointer = install::install_release(f.root, servers, f.two.manifest, "1.0", f.reporter, by_chunks());
    ASSERT_TRUE(pointer) << pointer.error().chain_text();
    expect_exactly(f.root, "2.0", second_tree());
    EXPECT_EQ(f.server.archive_requests(), archives_before);
    EXPECT_EQ(second.archive_requests(), 0);
    EXPECT_EQ(second.pack_bytes(), f.two.published.new_stored_bytes);
    // The first server stays passed over: the run's next download starts at the second.
    EXPECT_EQ(servers.usable().front().text(), second.base().text());
  }
}

// Repair rebuilds a missing file and a changed one from their own chunks
// alone, and puts them in place by renaming a new copy of the version: a file
// shared with another version is never written into.
TEST(UpdateByChunks, ARepairFetchesOnlyTheChunksOfTheDamagedFiles) {
  Fixture f;
  f.install_first();
  auto pointer = install::install_release(f.root, f.server.base(), f.two.manifest, "1.0", f.reporter, by_chunks());
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  const auto v1 = f.root / "versions/1.0/Dunmarrow/data", v2 = f.root / "versions/2.0/Dunmarrow/data";
  ASSERT_TRUE(std::filesystem::equivalent(v1 / "small4.bin", v2 / "small4.bin"));
  // The player's tool wrote into the shared file, so both versions changed;
  // another file of 2.0 is gone.
  test::put_file(v2 / "small4.bin", "written over by the player");
  std::filesystem::remove(v2 / "small2.bin");

  auto index = read_stored_index(f.folder / "chunks", f.two.published.root);
  ASSERT_TRUE(index);
  std::uint64_t expected = 0;
  for (const IndexFile& file : index->files) {
    if (file.path.ends_with("/small4.bin") || file.path.ends_with("/small2.bin")) {
      for (const ChunkRef& chunk : file.chunks) expected += chunk.stored_size;
    }
  }
  const std::uint64_t before = f.server.pack_bytes();
  const int archives_before = f.server.archive_requests();
  launcher::test::RecordingReporter repair;
  auto repaired = install::reinstall_release(f.root, f.server.base(), f.two.manifest, repair, by_chunks());
  ASSERT_TRUE(repaired) << repaired.error().chain_text();
  expect_exactly(f.root, "2.0", second_tree());
  EXPECT_EQ(f.server.archive_requests(), archives_before);
  EXPECT_EQ(f.server.pack_bytes() - before, expected);
  EXPECT_LT(expected, 40000u);
  // The repaired file is a new one: 1.0's copy keeps what the player wrote.
  EXPECT_EQ(test::read_all(v1 / "small4.bin"), "written over by the player");
  EXPECT_FALSE(std::filesystem::equivalent(v1 / "small4.bin", v2 / "small4.bin"));
  // The sound files stay the ones shared with 1.0.
  EXPECT_TRUE(std::filesystem::equivalent(v1 / "small0.bin", v2 / "small0.bin"));
  EXPECT_EQ(install::read_pointer(f.root).value(), (install::Pointer{"2.0", "1.0"}));
}

}  // namespace
}  // namespace launcher::delta
