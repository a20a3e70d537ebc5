// The release tool's chunk store, with the real tool on game folders made
// here: what a second release stores, the same bytes from the same input,
// what --prune-packs keeps, what --check catches, and the real launcher
// updating by chunks from what the tool published, on a loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "core/build_config.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "delta/store.h"
#include "delta/store_fixture.h"
#include "headless/release_tool.h"
#include "manifest/manifest.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/release_server.h"

namespace launcher::release_test {
namespace {

namespace fs = std::filesystem;
using headless::make_release;
using headless::ToolRun;
using Tree = std::map<std::string, std::string>;  // path under the game folder -> bytes

constexpr const char* EPOCH = "1767225600";

void write_game(const fs::path& folder, const Tree& tree) {
  fs::remove_all(folder);
  for (const auto& [path, bytes] : tree)
    delta::test::put_file(folder / path, bytes, path.ends_with(".exe") || path.ends_with(".sh"));
}

// A game of one large pak, a few small files and two programs.
Tree first_game() {
  Tree tree{{"Dunmarrow.exe", "#!/bin/sh\necho game\n"},
            {"tools/run.sh", "#!/bin/sh\n"},
            {"data/big.pak", delta::test::random_text(3 << 20, 1)}};
  for (int i = 0; i < 6; ++i)
    tree["data/small" + std::to_string(i) + ".bin"] = delta::test::random_text(9000 + i, 10 + i);
  return tree;
}

constexpr std::size_t INSERTED = 64 << 10;

// 64 KiB inserted into the middle of the pak, and one small file changed.
Tree second_game() {
  Tree tree = first_game();
  std::string& pak = tree["data/big.pak"];
  pak.insert(pak.size() / 2, delta::test::random_text(INSERTED, 2));
  tree["data/small1.bin"] = delta::test::random_text(9100, 4);
  return tree;
}

std::uint64_t bytes_of(const Tree& tree) {
  std::uint64_t total = 0;
  for (const auto& [_, bytes] : tree) total += bytes.size();
  return total;
}

// The files of the store's folder `folder` ("packs", "pages", "roots").
std::set<std::string> store_files(const fs::path& out, const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out / "chunks" / folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// Every file and folder under `folder` with the SHA-256 of its bytes ("/" for
// a folder), which a failure prints readably.
std::map<std::string, std::string> folder_digests(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  for (const auto& [name, bytes] : headless::folder_contents(folder))
    digests[name] = bytes == "/" ? bytes : sha256_hex(bytes);
  return digests;
}

class ChunkStore : public ::testing::Test {
 protected:
  fs::path out() const { return tmp_ / "out"; }

  // Publishes `tree` as `version` into `folder` and returns the --json report.
  nlohmann::json publish(const Tree& tree, const std::string& version, const fs::path& folder,
                         std::vector<std::string> extra = {}) {
    const fs::path game = tmp_ / ("game-" + version);
    write_game(game, tree);
    std::vector<std::string> args{"--game",     game.string(), "--version",     version, "--date",
                                  "2027-01-03", "--out",       folder.string(), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun run = make_release(tmp_.path(), args, {{"SOURCE_DATE_EPOCH", EPOCH}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << run.out;
    return doc;
  }

  manifest::Manifest published(const fs::path& folder) const {
    Result<manifest::Manifest> m = manifest::read_manifest(test::read_file(folder / "manifest.json"));
    EXPECT_TRUE(m) << m.error().chain_text();
    return m ? *m : manifest::Manifest{};
  }

  // The index the manifest in `folder` names for `platform`, read back.
  delta::Index index_of(const fs::path& folder, const std::string& platform = "linux") const {
    const manifest::DocumentDigest named = published(folder).indexes.at(platform);
    delta::Digest root{};
    EXPECT_TRUE(hex_decode(named.sha256, root));
    EXPECT_EQ(fs::file_size(delta::root_path(folder / "chunks", root)), named.size);
    Result<delta::Index> index = delta::read_stored_index(folder / "chunks", root);
    EXPECT_TRUE(index) << index.error().chain_text();
    return index ? *index : delta::Index{};
  }

  test::TempDir tmp_;
};

TEST_F(ChunkStore, ASecondReleaseStoresOnlyTheChunksNoEarlierOneHolds) {
  const nlohmann::json first = publish(first_game(), "1.0", out());
  const nlohmann::json& one = first["chunks"]["linux"];
  EXPECT_EQ(one["files"], first_game().size());
  EXPECT_EQ(one["new_chunks"], one["chunks"]);
  EXPECT_EQ(one["new_plain_bytes"], bytes_of(first_game()));
  const auto before = folder_digests(out() / "chunks");
  const std::set<std::string> packs_before = store_files(out(), "packs");

  const nlohmann::json second = publish(second_game(), "1.1", out());
  const nlohmann::json& two = second["chunks"]["linux"];
  // The changed bytes, and no more than the chunks around the insertion: the
  // rest of the pak and the unchanged files are stored already.
  const std::uint64_t changed = INSERTED + 9100;
  EXPECT_GE(two["new_plain_bytes"].get<std::uint64_t>(), changed);
  EXPECT_LE(two["new_plain_bytes"].get<std::uint64_t>(), changed + 2 * (256 << 10));
  EXPECT_LT(two["new_chunks"].get<std::uint64_t>(), two["chunks"].get<std::uint64_t>() / 4);
  EXPECT_EQ(two["packs_written"], 1);

  // What the first release stored is still there, byte for byte; the new
  // pack holds exactly the new chunks' stored bytes.
  const auto after = folder_digests(out() / "chunks");
  for (const auto& [name, bytes] : before) {
    if (name == "releases.txt") continue;
    EXPECT_EQ(after.count(name) ? after.at(name) : "(gone)", bytes) << name;
  }
  std::set<std::string> new_packs;
  for (const std::string& p : store_files(out(), "packs"))
    if (!packs_before.contains(p)) new_packs.insert(p);
  ASSERT_EQ(new_packs.size(), 1u);
  EXPECT_EQ(fs::file_size(out() / "chunks" / "packs" / *new_packs.begin()),
            two["new_stored_bytes"].get<std::uint64_t>());

  // The manifest names the new root; its index rebuilds the game exactly,
  // with the executable marks the archive gives.
  const delta::Index index = index_of(out());
  EXPECT_EQ(second["chunks"]["linux"]["index"]["sha256"], published(out()).indexes.at("linux").sha256);
  Tree expected;
  for (const auto& [path, bytes] : second_game()) expected["Dunmarrow/" + path] = bytes;
  EXPECT_EQ(delta::test::rebuild(out() / "chunks", index), expected);
  const auto archive = headless::read_archive(out() / "Dunmarrow-Linux.tar.gz");
  for (const delta::IndexFile& file : index.files) {
    ASSERT_TRUE(archive.contains(file.path)) << file.path;
    EXPECT_EQ(file.executable, (archive.at(file.path).first & 0100) != 0) << file.path;
  }
  EXPECT_EQ(test::read_file(out() / "chunks" / "releases.txt"),
            "1 1.0 linux " + first["chunks"]["linux"]["index"]["sha256"].get<std::string>() + " " +
                std::to_string(first["chunks"]["linux"]["index"]["size"].get<std::uint64_t>()) + "\n" + "2 1.1 linux " +
                two["index"]["sha256"].get<std::string>() + " " +
                std::to_string(two["index"]["size"].get<std::uint64_t>()) + "\n");
  ToolRun check = make_release(tmp_.path(), {"--check", out().string()});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

// Folders the game ships empty are in the archive and in the index, so an
// update by chunks makes them as an install from the archive does.
TEST_F(ChunkStore, TheIndexListsTheFoldersTheArchiveShipsEmpty) {
  const fs::path game = tmp_ / "game";
  write_game(game, first_game());
  fs::create_directories(game / "saves");
  fs::create_directories(game / "logs/old");
  ToolRun run = make_release(tmp_.path(),
                             {"--game", game.string(), "--version", "1.0", "--date", "2027-01-03", "--out", out().string()},
                             {{"SOURCE_DATE_EPOCH", EPOCH}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto archive = headless::read_archive(out() / "Dunmarrow-Linux.tar.gz");
  for (const char* folder : {"Dunmarrow/saves/", "Dunmarrow/logs/", "Dunmarrow/logs/old/"})
    EXPECT_TRUE(archive.contains(folder)) << folder;
  EXPECT_EQ(index_of(out()).folders, (std::vector<std::string>{"Dunmarrow/logs/old", "Dunmarrow/saves"}));
}

// A release refused after its chunks were stored (a lower version), and one
// after an interrupted run left a temporary pack: the store ends as it was.
TEST_F(ChunkStore, ARefusedReleaseLeavesTheStoreAsItFoundIt) {
  publish(first_game(), "1.0", out());
  const auto before = folder_digests(out());
  write_game(tmp_ / "game-0.9", second_game());
  ToolRun lower =
      make_release(tmp_.path(), {"--game", (tmp_ / "game-0.9").string(), "--version", "0.9", "--out", out().string()});
  EXPECT_EQ(lower.exit_code, 1);
  EXPECT_NE(lower.err.find("version 0.9 is lower than 1.0"), std::string::npos) << lower.err;
  EXPECT_EQ(folder_digests(out()), before);

  test::write_file(out() / "chunks" / "packs" / ".tmpAbCdEf", "half a pack");
  publish(second_game(), "1.1", out());
  EXPECT_FALSE(fs::exists(out() / "chunks" / "packs" / ".tmpAbCdEf"));
}

// --no-chunks publishes the archives alone: no index in the manifest, the
// store left as it was.
TEST_F(ChunkStore, NoChunksPublishesTheArchivesAlone) {
  publish(first_game(), "1.0", out());
  const auto store = folder_digests(out() / "chunks");
  const nlohmann::json doc = publish(second_game(), "1.1", out(), {"--no-chunks"});
  EXPECT_EQ(doc["chunks"], nlohmann::json::object());
  EXPECT_TRUE(published(out()).indexes.empty());
  EXPECT_EQ(test::read_file(out() / "manifest.json").find("\"index\""), std::string::npos);
  EXPECT_EQ(folder_digests(out() / "chunks"), store);
  ToolRun check = make_release(tmp_.path(), {"--check", out().string()});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out.find("chunk index"), std::string::npos) << check.out;
}

TEST_F(ChunkStore, TheSameInputGivesTheSameStoreByteForByte) {
  // A Windows build sharing the Linux build's pak: its chunks are stored once.
  Tree windows = first_game();
  windows.erase("tools/run.sh");
  windows["Dunmarrow.exe"] = "MZ windows game";
  write_game(tmp_ / "linux", first_game());
  write_game(tmp_ / "windows", windows);
  std::vector<nlohmann::json> reports;
  for (const char* folder : {"out-a", "out-b"}) {
    ToolRun run = make_release(
        tmp_.path(),
        {"--game", "linux=" + (tmp_ / "linux").string(), "--game", "windows=" + (tmp_ / "windows").string(),
         "--version", "1.0", "--date", "2027-01-03", "--out", (tmp_ / folder).string(), "--json"},
        {{"SOURCE_DATE_EPOCH", EPOCH}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    reports.push_back(nlohmann::json::parse(run.out));
  }
  const auto a = folder_digests(tmp_ / "out-a");
  EXPECT_EQ(a, folder_digests(tmp_ / "out-b"));
  EXPECT_GE(std::count_if(a.begin(), a.end(), [](const auto& e) { return e.first.ends_with(".pack"); }), 1);
  EXPECT_LT(reports[0]["chunks"]["windows"]["new_plain_bytes"].get<std::uint64_t>(), 64u << 10);
  EXPECT_NE(published(tmp_ / "out-a").indexes.at("windows"), published(tmp_ / "out-a").indexes.at("linux"));
}

// Four releases, each with a file of its own beside a pak they all share,
// the last one published with --prune-packs N.
TEST_F(ChunkStore, PruningKeepsWhatTheLastReleasesAndTheLiveOneNeed) {
  auto release = [](int n) {
    return Tree{{"Dunmarrow.exe", "game"},
                {"data/shared.pak", delta::test::random_text(600 << 10, 100)},
                {"data/only" + std::to_string(n) + ".bin", delta::test::random_text(300 << 10, n)}};
  };
  struct Case {
    std::uint32_t keep;
    int live;                  // the release whose files the live one has
    std::set<int> packs_kept;  // by the release that wrote them
    std::set<int> roots_kept;  // likewise
  };
  const std::vector<Case> cases = {
      {1, 4, {1, 4}, {4}},
      {2, 4, {1, 3, 4}, {3, 4}},
      {4, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {10, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // The live release brings back release 2's files: it writes no pack,
      // and keeps the one release 2 wrote although release 2 is out of reach.
      {1, 2, {1, 2}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep) + ", live files of release " + std::to_string(c.live));
    const fs::path folder = tmp_ / ("prune-" + std::to_string(c.keep) + "-" + std::to_string(c.live));
    std::map<int, std::string> pack_of, root_of;
    for (int n = 1; n <= 3; ++n) {
      const std::set<std::string> before = store_files(folder, "packs");
      const nlohmann::json doc = publish(release(n), std::to_string(n) + ".0", folder);
      for (const std::string& p : store_files(folder, "packs"))
        if (!before.contains(p)) pack_of[n] = p;
      root_of[n] = doc["chunks"]["linux"]["index"]["sha256"].get<std::string>() + ".root";
    }
    ASSERT_EQ(pack_of.size(), 3u);
    const std::set<std::string> before = store_files(folder, "packs");
    const auto whole = folder_digests(folder);
    const std::vector<std::string> prune{"--prune-packs", std::to_string(c.keep)};

    std::vector<std::string> dry = prune;
    dry.push_back("--dry-run");
    const nlohmann::json would = publish(release(c.live), "4.0", folder, dry);
    EXPECT_EQ(folder_digests(folder), whole) << "a dry run writes nothing";

    const nlohmann::json done = publish(release(c.live), "4.0", folder, prune);
    EXPECT_EQ(done["pruned"], would["pruned"]);
    for (const std::string& p : store_files(folder, "packs"))
      if (!before.contains(p)) pack_of[4] = p;
    root_of[4] = done["chunks"]["linux"]["index"]["sha256"].get<std::string>() + ".root";
    EXPECT_EQ(pack_of.count(4), c.live == 4 ? 1u : 0u);

    std::set<std::string> packs, roots;
    for (int n : c.packs_kept) packs.insert(pack_of[n]);
    for (int n : c.roots_kept) roots.insert(root_of[n]);
    EXPECT_EQ(store_files(folder, "packs"), packs);
    EXPECT_EQ(store_files(folder, "roots"), roots);
    // Every root left reads whole from the store, so the pages they need stay.
    for (const std::string& root : roots) {
      delta::Digest digest{};
      ASSERT_TRUE(hex_decode(root.substr(0, 64), digest));
      EXPECT_TRUE(delta::read_stored_index(folder / "chunks", digest)) << root;
    }
    const std::string listed = test::read_file(folder / "chunks" / "releases.txt");
    for (int n = 1; n <= 4; ++n)
      EXPECT_EQ(listed.find(root_of[n].substr(0, 64)) != std::string::npos, roots.contains(root_of[n])) << listed;
    ToolRun check = make_release(tmp_.path(), {"--check", folder.string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
  }
}

// A folder and a site whose store lost or damaged a file the live index
// needs: --check names it and fails.
TEST_F(ChunkStore, CheckNamesAMissingOrDamagedStoreFile) {
  publish(first_game(), "1.0", out());
  publish(second_game(), "1.1", out());
  const delta::Index index = index_of(out());
  ASSERT_EQ(index.packs.size(), 2u);
  const std::string old_pack = "chunks/packs/" + delta::digest_hex(index.packs[0].digest) + ".pack";
  const std::string page = "chunks/pages/" + delta::digest_hex(index.pages[0].digest) + ".page";
  const std::string root = "chunks/roots/" + published(out()).indexes.at("linux").sha256 + ".root";
  const std::uint64_t pack_size = index.packs[0].size;

  struct Case {
    std::string name;
    std::function<void(std::map<std::string, std::string>&)> damage;  // the files as uploaded
    std::string fault;
  };
  auto flip = [](std::string& bytes) { bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1); };
  const std::vector<Case> cases = {
      {"missing pack", [&](auto& files) { files.erase(old_pack); }, old_pack + ": "},
      {"flipped byte in a pack", [&](auto& files) { flip(files[old_pack]); },
       old_pack + " is " + std::to_string(pack_size) + " bytes with sha256 "},
      {"truncated pack", [&](auto& files) { files[old_pack].resize(pack_size / 2); },
       old_pack + " is " + std::to_string(pack_size / 2) + " bytes with sha256 "},
      {"missing page", [&](auto& files) { files.erase(page); }, page + " is missing"},
      {"damaged page", [&](auto& files) { flip(files[page]); },
       page + " is " + std::to_string(index.pages[0].size) + " bytes with sha256 "},
      {"missing root", [&](auto& files) { files.erase(root); }, root + " is missing"},
      {"damaged root", [&](auto& files) { flip(files[root]); }, root + " is "},
  };
  const auto upload = headless::folder_contents(out());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : upload)
      if (bytes != "/") files[name] = bytes;
    c.damage(files);
    const std::string expected = "\n  the linux chunk index: ";

    // In a folder.
    const fs::path folder = tmp_ / "damaged";
    fs::remove_all(folder);
    for (const auto& [name, bytes] : files) test::write_file(folder / name, bytes);
    ToolRun run = make_release(tmp_.path(), {"--check", folder.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(" is not a whole release 1.1:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;

    // On a site.
    test::ReleaseServer server;
    for (const auto& [name, bytes] : files) server.put("/downloads/" + name, bytes);
    run = make_release(tmp_.path(), {"--check", server.base_url()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
    // Store files are asked for as launchers ask: by name alone.
    for (const std::string& seen : server.seen()) {
      if (seen.starts_with("/downloads/chunks/")) {
        EXPECT_EQ(seen.find('?'), std::string::npos) << seen;
      }
    }
  }
}

// Serves a release folder under /downloads/ as a static server does, with
// single byte ranges "bytes=A-B" and "bytes=A-", counting what it sends.
class FolderServer {
 public:
  explicit FolderServer(fs::path folder)
      : folder_(std::move(folder)),
        server_([this](const test::HttpRequest& r, test::HttpConnection& c) { serve(r, c); }) {}

  std::string base_url() const { return server_.url("/downloads/"); }
  int archive_requests() const { return archive_requests_; }
  std::uint64_t pack_bytes() const { return pack_bytes_; }
  void reset() {
    archive_requests_ = 0;
    pack_bytes_ = 0;
  }

 private:
  void serve(const test::HttpRequest& r, test::HttpConnection& c) {
    const std::string path = r.path();
    if (path == "/status") return c.respond(200, R"({"players_online": 1})");
    if (!path.starts_with("/downloads/") || path.find("..") != std::string::npos) return c.respond(404, "no");
    const fs::path file = folder_ / path.substr(11);
    if (!fs::is_regular_file(file)) return c.respond(404, "no");
    const std::string body = test::read_file(file);
    if (path.ends_with(".tar.gz")) ++archive_requests_;
    const bool pack = path.ends_with(".pack");
    const std::optional<std::string> range = r.header("Range");
    if (!range || !range->starts_with("bytes=")) {
      if (pack) pack_bytes_ += body.size();
      return c.respond(200, body);
    }
    const std::string bounds = range->substr(6);
    const std::size_t dash = bounds.find('-');
    std::uint64_t first = 0, last = body.size() - 1;
    std::from_chars(bounds.data(), bounds.data() + dash, first);
    if (dash + 1 < bounds.size()) std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), last);
    if (first >= body.size()) return c.respond(416, "");
    last = std::min<std::uint64_t>(last, body.size() - 1);
    if (pack) pack_bytes_ += last - first + 1;
    c.respond(206, std::string_view(body).substr(first, last - first + 1),
              {{"Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(body.size())}});
  }

  fs::path folder_;
  std::atomic<int> archive_requests_{0};
  std::atomic<std::uint64_t> pack_bytes_{0};
  test::HttpServer server_;  // last: stops before the rest goes
};

// The console launcher installs 1.0 from its archive, then updates to 1.1,
// published by the tool into the same folder, by chunks: no archive, and no
// more pack bytes than the chunks 1.1 added.
TEST_F(ChunkStore, TheLauncherUpdatesByChunksFromTheStoreTheToolPublished) {
  auto with_game = [](Tree tree) {
    tree["Dunmarrow.exe"] = test::read_file(SAMPLE_GAME);
    tree.erase("tools/run.sh");
    return tree;
  };
  const fs::path www = tmp_ / "www";
  publish(with_game(first_game()), "1.0", www);
  FolderServer server(www);
  const fs::path root = tmp_ / "root";
  auto run_launcher = [&] {
    const std::vector<std::string> argv{
        DUNMARROW_LAUNCHER, "--headless", "--install-dir",           root.string(), "--base-url",
        server.base_url(),  "--",         "--sample-lifetime-ms=100"};
    test::ChildOptions options;
    options.env = test::environment_with({{"DUNMARROW_INSTALL_DIR", std::nullopt},
                                          {"DUNMARROW_DOWNLOAD_URL", std::nullopt},
                                          {"DUNMARROW_LOG_STDERR", "1"}});
    return test::run_child(DUNMARROW_LAUNCHER, argv, options);
  };
  test::ChildResult installed = run_launcher();
  ASSERT_TRUE(installed.exit && installed.exit->code == 0) << installed.err;
  EXPECT_EQ(server.archive_requests(), 1);
  test::end_processes_running_from(root);

  const nlohmann::json second = publish(with_game(second_game()), "1.1", www);
  server.reset();
  test::ChildResult updated = run_launcher();
  ASSERT_TRUE(updated.exit && updated.exit->code == 0) << updated.err;
  EXPECT_EQ(server.archive_requests(), 0) << updated.err;
  EXPECT_GT(server.pack_bytes(), 0u);
  EXPECT_LE(server.pack_bytes(), second["chunks"]["linux"]["new_stored_bytes"].get<std::uint64_t>()) << updated.err;
  std::map<std::string, std::string> expected, got;
  for (const auto& [path, bytes] : with_game(second_game())) expected[path] = sha256_hex(bytes);
  for (const auto& [path, bytes] : delta::test::read_tree(root / "versions" / "1.1" / "Dunmarrow"))
    got[path] = sha256_hex(bytes);
  EXPECT_EQ(got, expected);
  test::end_processes_running_from(root);
}

}  // namespace
}  // namespace launcher::release_test
