// The real launcher's console flow updating by chunks, killed with SIGKILL
// again and again while the chunks arrive: every kill leaves the old version
// whole and current, the next run goes on from the chunks kept, and the last
// one installs the new version exactly, having fetched little more than the
// new chunks.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/sha256.h"
#include "delta/plan.h"
#include "delta/publish.h"
#include "delta/store.h"
#include "install/layout.h"
#include "install/recording_reporter.h"
#include "install/verify.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 generator(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// The release folder on loopback: its files at /downloads/, whole or by a
// closed or open range. Pack bytes are counted. With a budget set, pack
// answers stop once that many more bytes have gone out, and hold their
// connections open: the launcher keeps what it received and waits.
class StoreServer {
 public:
  explicit StoreServer(fs::path folder)
      : folder_(std::move(folder)), server_([this](const test::HttpRequest& r, test::HttpConnection& c) { serve(r, c); }) {}

  // Each run gets the base of the current generation, so a request a killed
  // launcher sent before it died, read by the server only later, is told
  // apart from the next run's and neither served nor counted.
  std::string base_url() const {
    const std::lock_guard held(lock_);
    return server_.url("/run" + std::to_string(generation_) + "/downloads/");
  }

  struct Sent {
    std::string pack;  // file name
    std::uint64_t first = 0, bytes = 0;
  };
  void hold_after(std::uint64_t budget) {
    const std::lock_guard held(lock_);
    budget_ = budget;
    holding_ = true;
    sent_.clear();
  }
  // Ends the hold (the launcher held is gone by then).
  void release() {
    const std::lock_guard held(lock_);
    holding_ = false;
    ++generation_;
  }
  // Whether the budget is spent, on pack ranges asked for while holding.
  bool spent() const {
    const std::lock_guard held(lock_);
    return holding_ && budget_ == 0 && !sent_.empty();
  }
  // The pack ranges answered while holding, and how far.
  std::vector<Sent> sent() const {
    const std::lock_guard held(lock_);
    return sent_;
  }
  std::uint64_t pack_bytes() const { return pack_bytes_; }
  int archive_requests() const { return archive_requests_; }

 private:
  void serve(const test::HttpRequest& r, test::HttpConnection& c) {
    // The run this request belongs to is fixed here, once: a later look
    // could take a killed run's request for the next run's.
    std::string prefix;
    std::uint64_t generation = 0;
    {
      const std::lock_guard held(lock_);
      generation = generation_;
      prefix = "/run" + std::to_string(generation) + "/downloads/";
    }
    const std::string path = r.path();
    if (!path.starts_with(prefix) || path.find("..") != std::string::npos) return c.respond(404, "no");
    const fs::path file = folder_ / path.substr(prefix.size());
    if (!fs::is_regular_file(file)) return c.respond(404, "no");
    if (file.filename() == "Dunmarrow-Linux.tar.gz") ++archive_requests_;
    const std::string body = test::read_file(file);
    const auto range = r.header("Range");
    if (!range || !range->starts_with("bytes=")) return c.respond(200, body);
    std::uint64_t first = 0, last = body.size() - 1;
    const std::string bounds = range->substr(6);
    const auto dash = bounds.find('-');
    std::from_chars(bounds.data(), bounds.data() + dash, first);
    if (dash + 1 < bounds.size()) std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), last);
    if (first >= body.size()) return c.respond(416, "");
    last = std::min<std::uint64_t>(last, body.size() - 1);
    const std::string_view part = std::string_view(body).substr(first, last - first + 1);
    const bool pack = file.extension() == ".pack";
    std::size_t record = 0;
    {
      const std::lock_guard held(lock_);
      if (generation != generation_) return;  // for a launcher killed already
      if (pack && holding_) {
        record = sent_.size();
        sent_.push_back({file.filename().string(), first, 0});
      }
    }
    c.respond_head(206, part.size(),
                   {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(body.size())}});
    constexpr std::size_t SLICE = 16 << 10;
    for (std::size_t at = 0; at < part.size();) {
      std::string_view slice = part.substr(at, SLICE);
      {
        const std::lock_guard held(lock_);
        if (generation != generation_) return;  // for a launcher killed already
        if (pack && holding_) {
          slice = slice.substr(0, std::min<std::uint64_t>(slice.size(), budget_));
          budget_ -= slice.size();
          sent_[record].bytes += slice.size();
        }
        if (pack) pack_bytes_ += slice.size();
      }
      if (slice.empty()) {
        if (!c.sleep_for(std::chrono::milliseconds(5))) return;
        continue;
      }
      if (!c.write(slice)) return;
      at += slice.size();
    }
  }

  fs::path folder_;
  mutable std::mutex lock_;
  bool holding_ = false;
  std::uint64_t budget_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<Sent> sent_;
  std::atomic<std::uint64_t> pack_bytes_{0};
  std::atomic<int> archive_requests_{0};
  test::HttpServer server_;  // last: stops before the rest goes
};

// Polls `condition` every 5 ms for up to 20 s.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

using Tree = std::map<std::string, std::string>;  // path in the game folder -> bytes

Tree first_tree() {
  Tree tree{{"version.txt", "1.0"}, {"data/world.pak", random_bytes(6 << 20, 1)}};
  for (int i = 0; i < 8; ++i) tree["data/small" + std::to_string(i) + ".bin"] = random_bytes(20000 + i, 10 + i);
  return tree;
}

// 6 MiB inserted into the middle of the pak and two small files changed.
Tree second_tree() {
  Tree tree = first_tree();
  tree["version.txt"] = "2.0";
  std::string& pak = tree["data/world.pak"];
  pak.insert(pak.size() / 2, random_bytes(6 << 20, 2));
  tree["data/small2.bin"] = random_bytes(30000, 3);
  tree["data/small5.bin"] = random_bytes(25000, 4);
  return tree;
}

class ChunkResume : public ::testing::Test {
 protected:
  void TearDown() override { test::end_processes_running_from(tmp_.path()); }

  fs::path root() const { return tmp_ / "root"; }
  fs::path www() const { return tmp_ / "www"; }

  // Publishes `version` with the release maker (its archive alone), then its
  // chunk store beside it, so the test knows what this release stored anew,
  // and names the index in the manifest's Linux entry.
  delta::Published publish(const std::string& version, const Tree& tree) {
    const fs::path source = tmp_ / ("source-" + version);
    const fs::path game = source / "Dunmarrow";
    fs::create_directories(game);
    fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
    for (const auto& [path, bytes] : tree) {
      fs::create_directories((game / path).parent_path());
      test::write_file(game / path, bytes);
    }
    const test::ChildResult made = test::run_child(
        MAKE_RELEASE, {MAKE_RELEASE, "--game", game.string(), "--version", version, "--out", www().string(), "--no-chunks"});
    EXPECT_TRUE(made.exit && made.exit->code == 0) << made.err;
    auto published = delta::publish(source, www() / "chunks");
    EXPECT_TRUE(published) << published.error().chain_text();
    std::string manifest = test::read_file(www() / "manifest.json");
    const std::string archive = "\"file\":";
    const auto at = manifest.find(archive);
    EXPECT_NE(at, std::string::npos) << manifest;
    manifest.insert(at, "\"index\": {\"sha256\": \"" + delta::digest_hex(published->root) +
                            "\", \"size\": " + std::to_string(published->root_size) + "}, ");
    test::write_file(www() / "manifest.json", manifest);
    return *published;
  }

  std::unique_ptr<test::ChildProcess> start(const StoreServer& server) {
    return std::make_unique<test::ChildProcess>(
        DUNMARROW_LAUNCHER,
        std::vector<std::string>{DUNMARROW_LAUNCHER, "--headless", "--install-dir", root().string(), "--base-url",
                                 server.base_url(), "--", "--sample-lifetime-ms=100"},
        test::ChildOptions{test::environment_with({{"DUNMARROW_DOWNLOAD_URL", std::nullopt}}), std::nullopt});
  }

  // Whether `version` is whole: its files match its files.json.
  void expect_whole(std::string_view version) {
    test::RecordingReporter quiet;
    auto report = install::verify_version(root(), version, quiet);
    ASSERT_TRUE(report) << report.error().chain_text();
    EXPECT_TRUE(report->problems.empty()) << report->problems.front();
    EXPECT_FALSE(report->no_file_list);
  }

  test::TempDir tmp_;
};

TEST_F(ChunkResume, TwentyKillsLeaveTheOldVersionPlayableAndTheNextRunConverges) {
  StoreServer server(www());
  const delta::Published one = publish("1.0", first_tree());
  {
    auto first = start(server);
    const auto exit = first->wait(120s);
    ASSERT_TRUE(exit && exit->code == 0) << first->err();
  }
  ASSERT_TRUE(fs::exists(root() / "versions/1.0/chunks"));
  const delta::Published two = publish("2.0", second_tree());
  const int archives_before = server.archive_requests();

  auto have = delta::read_stored_index(www() / "chunks", one.root);
  auto want = delta::read_stored_index(www() / "chunks", two.root);
  ASSERT_TRUE(have && want);
  std::set<delta::Digest> held, taken;
  for (const delta::IndexFile& file : have->files) {
    for (const delta::ChunkRef& chunk : file.chunks) held.insert(chunk.digest);
  }
  std::vector<delta::ChunkRef> fresh;  // the chunks 2.0 adds, each once
  for (const delta::IndexFile& file : want->files) {
    for (const delta::ChunkRef& chunk : file.chunks) {
      if (!held.contains(chunk.digest) && taken.insert(chunk.digest).second) fresh.push_back(chunk);
    }
  }
  const auto kept = [&](const delta::ChunkRef& chunk) {
    return fs::exists(root() / "downloads/chunks" / (delta::digest_hex(chunk.digest) + ".chunk"));
  };

  std::mt19937_64 random(20270103);
  int kills = 0;
  std::uint64_t budgets = 0;
  for (int attempt = 0; kills < 20 && attempt < 40; ++attempt) {
    // Somewhere in the next few chunks of the ranges in flight; now and then before the first byte.
    const std::uint64_t budget = random() % 4 == 0 ? 0 : 1 + random() % (384 << 10);
    server.hold_after(budget);
    auto run = start(server);
    ASSERT_TRUE(eventually([&] { return server.spent() || run->wait(0ms); })) << run->err();
    if (!server.spent()) {
      ADD_FAILURE() << "run " << attempt << " ended before its kill: " << run->err();
      break;
    }
    // The kill comes once the launcher has kept every chunk it received whole.
    for (const StoreServer::Sent& sent : server.sent()) {
      for (const delta::ChunkRef& chunk : fresh) {
        if (delta::digest_hex(want->packs[chunk.pack].digest) + ".pack" != sent.pack || chunk.offset < sent.first ||
            chunk.offset + chunk.stored_size > sent.first + sent.bytes)
          continue;
        EXPECT_TRUE(eventually([&] { return kept(chunk); })) << delta::digest_hex(chunk.digest);
      }
    }
    run->signal(SIGKILL);
    const auto exit = run->wait(20s);
    server.release();
    ASSERT_TRUE(exit) << run->err();
    ++kills;
    budgets += budget;
    SCOPED_TRACE("after kill " + std::to_string(kills) + " at " + std::to_string(budget) + " bytes");
    EXPECT_EQ(exit->signal, SIGKILL);
    // The old version stays current and whole; no new version is named.
    auto pointer = install::read_pointer(root());
    ASSERT_TRUE(pointer) << pointer.error().chain_text();
    EXPECT_EQ(pointer->current, "1.0");
    EXPECT_FALSE(fs::exists(root() / "versions/2.0"));
    expect_whole("1.0");
  }
  EXPECT_EQ(kills, 20);
  EXPECT_EQ(server.pack_bytes(), budgets);

  // What the kills left to fetch: the new chunks not kept.
  std::uint64_t missing = 0, ranged = 0;
  std::vector<delta::ChunkRef> left;
  for (const delta::ChunkRef& chunk : fresh) {
    if (kept(chunk)) continue;
    missing += chunk.stored_size;
    left.push_back(chunk);
  }
  // The ranges those make, with the small gaps of kept chunks they bridge.
  for (const delta::ChunkRun& run : delta::coalesce(left)) ranged += run.size;
  ASSERT_LT(missing, two.new_stored_bytes);

  auto last = start(server);
  const auto exit = last->wait(120s);
  ASSERT_TRUE(exit && exit->code == 0) << last->err();
  EXPECT_NE(last->err().find("of changes"), std::string::npos) << last->err();
  auto pointer = install::read_pointer(root());
  ASSERT_TRUE(pointer);
  EXPECT_EQ(*pointer, (install::Pointer{"2.0", "1.0"}));
  expect_whole("2.0");
  expect_whole("1.0");
  for (const auto& [path, bytes] : second_tree()) {
    EXPECT_EQ(sha256_hex(test::read_file(root() / "versions/2.0/Dunmarrow" / path)), sha256_hex(bytes)) << path;
  }
  // Everything went by chunks, never the archive. The last run fetched what
  // was missing, with the small gaps of kept chunks between its pieces that
  // a range bridges; each kill wasted at most a part of a chunk per range in
  // flight.
  EXPECT_EQ(server.archive_requests(), archives_before);
  const std::uint64_t last_bytes = server.pack_bytes() - budgets;
  EXPECT_EQ(last_bytes, ranged);
  EXPECT_LE(ranged, missing + missing / 8);
  // A kill loses, of each range in flight, the chunk it had only in part.
  EXPECT_LE(server.pack_bytes(), two.new_stored_bytes + kills * delta::FETCHES_IN_FLIGHT * delta::DEFAULT_CHUNK_SIZES.max);
  std::printf("%d kills let %llu pack bytes through; %llu of the %llu new were left, the last run fetched %llu\n",
              kills, static_cast<unsigned long long>(budgets), static_cast<unsigned long long>(missing),
              static_cast<unsigned long long>(two.new_stored_bytes), static_cast<unsigned long long>(last_bytes));
}

}  // namespace
}  // namespace launcher::headless
