// End to end on the Windows build: the real DunmarrowLauncher.exe in
// --headless mode under Wine, against Windows releases (ZIP) made by the
// release tool and served by the loopback server of the test support, with a
// MinGW build of the sample game as the game. This program runs on Linux; the
// Windows build's test list starts it with the paths of its programs:
//   WINE_PROGRAM         wine64
//   WINDOWS_LAUNCHER     DunmarrowLauncher.exe
//   WINDOWS_SAMPLE_GAME  the sample game built for Windows
//   WINDOWS_LAUNCHER_WITHOUT_UTF8
//                        the launcher whose manifest leaves out the UTF-8 code page,
//                        as Windows before 10 1903 reads it
// The Linux launcher and sample game of this build install the same releases
// natively where a case compares the two.
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "delta/publish.h"
#include "delta/store.h"
#include "delta/store_fixture.h"
#include "support/archive_builder.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wine/wine_paths.h"
#include "core/sha256.h"

namespace launcher::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view ARCHIVE = "Dunmarrow-Windows.zip";

class WineConsoleFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = setting("WINE_PROGRAM");
    launcher_ = setting("WINDOWS_LAUNCHER");
    game_ = setting("WINDOWS_SAMPLE_GAME");
    if (HasFailure()) GTEST_SKIP();
  }

  fs::path root() const { return tmp_ / "root"; }

  // Publishes `version` of the Windows sample game with the release tool and
  // serves the release folder.
  void publish(const std::string& version) {
    fs::path game = tmp_ / ("game-" + version);
    fs::path www = tmp_ / ("www-" + version);
    fs::create_directories(game);
    fs::copy_file(game_, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
    test::write_file(game / "version.txt", version);
    test::ChildResult made = test::run_child(
        MAKE_RELEASE, {MAKE_RELEASE, "--game", game.string(), "--version", version, "--out", www.string(),
                       "--platform", "windows"});
    ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
    serve(www);
  }

  void serve(const fs::path& www) {
    for (const auto& entry : fs::directory_iterator(www)) {
      server_.put("/downloads/" + entry.path().filename().string(), test::read_file(entry.path()));
    }
  }

  std::vector<std::string> launcher_args(const std::vector<std::string>& game_args) const {
    return launcher_args(root(), game_args);
  }
  std::vector<std::string> launcher_args(const fs::path& root, const std::vector<std::string>& game_args) const {
    std::vector<std::string> args{wine_,          launcher_, "--headless", "--install-dir", windows_path(root),
                                  "--base-url",   server_.base_url(), "--"};
    args.insert(args.end(), game_args.begin(), game_args.end());
    return args;
  }

  std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& game_args) {
    return std::make_unique<test::ChildProcess>(wine_, launcher_args(game_args), options());
  }

  test::ChildResult run(const std::vector<std::string>& game_args = {"--sample-lifetime-ms=300"}) {
    return test::run_child(wine_, launcher_args(game_args), options(), 180s);
  }

  test::ChildOptions options(std::map<std::string, std::optional<std::string>> changes = {}) const {
    // The launcher's own variables would override the command line under test.
    changes.try_emplace("DUNMARROW_INSTALL_DIR", std::nullopt);
    changes.try_emplace("DUNMARROW_DOWNLOAD_URL", std::nullopt);
    changes["WINEDEBUG"] = "-all";
    // Wine reads Linux text (the arguments, the environment) as UTF-8 in this locale.
    changes["LC_ALL"] = "C.UTF-8";
    return {.env = test::environment_with(changes), .fd3 = std::nullopt};
  }

  // Serves a release whose archive is the ZIP made of `entries`.
  void serve_archive(const std::string& version, const std::vector<test::ArchiveEntry>& entries) {
    const fs::path zip = tmp_ / ("archive-" + version + ".zip");
    test::write_zip(zip, entries);
    const std::string bytes = test::read_file(zip);
    server_.put("/downloads/" + std::string(ARCHIVE), bytes);
    server_.put("/downloads/manifest.json",
                R"({"schema": 1, "version": ")" + version + R"(", "date": "2026-11-02", "launcher": 3, )" +
                    R"("platforms": {"windows": {"file": "Dunmarrow-Windows.zip", "sha256": ")" + sha256_hex(bytes) +
                    R"(", "size": )" + std::to_string(bytes.size()) + "}}}");
  }

  fs::path partial_file() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / "downloads", ec)) {
      if (e.path().extension() == ".part") return e.path();
    }
    return {};
  }
  std::uint64_t partial_bytes() const {
    std::error_code ec;
    const fs::path part = partial_file();
    const std::uint64_t size = part.empty() ? 0 : fs::file_size(part, ec);
    return ec ? 0 : size;
  }

  std::string output() const { return test::read_file(root() / "game-output.log"); }
  void wait_for_game_exit() {
    EXPECT_TRUE(test::wait_until([&] { return output().find("exits with") != std::string::npos; }, 60s))
        << output();
  }

  std::string wine_;
  std::string launcher_;
  std::string game_;
  test::TempDir tmp_;
  test::ReleaseServer server_;
};

TEST_F(WineConsoleFlow, InstallsUpdatesKeepingThePreviousVersionAndPassesTheGameItsArguments) {
  publish("1.0");
  test::ChildResult first = run({"--sample-lifetime-ms=300", "-x", "two words"});
  ASSERT_TRUE(first.exit && first.exit->code == 0) << first.err;
  EXPECT_NE(first.err.find("Downloading Dunmarrow 1.0…"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("Dunmarrow 1.0 is ready."), std::string::npos) << first.err;
  EXPECT_TRUE(fs::is_regular_file(root() / "versions" / "1.0" / "Dunmarrow" / "Dunmarrow.exe"));
  wait_for_game_exit();
  EXPECT_NE(output().find("arg 2: [-x]"), std::string::npos) << output();
  EXPECT_NE(output().find("arg 3: [two words]"), std::string::npos) << output();
  // Started in its own folder, as programs name it (no \\?\ prefix).
  EXPECT_NE(output().find("folder: [" + windows_path(root() / "versions" / "1.0" / "Dunmarrow") + "]"),
            std::string::npos)
      << output();

  publish("2.0");
  test::ChildResult second = run();
  ASSERT_TRUE(second.exit && second.exit->code == 0) << second.err;
  // The same bytes as on Linux: the pointer file is data, not console text.
  EXPECT_EQ(test::read_file(root() / "current"), "{\"current\":\"2.0\",\"previous\":\"1.0\"}\n");
  EXPECT_TRUE(fs::is_regular_file(root() / "versions" / "1.0" / "Dunmarrow" / "Dunmarrow.exe"));
  EXPECT_TRUE(fs::is_regular_file(root() / "versions" / "2.0" / "Dunmarrow" / "Dunmarrow.exe"));
  wait_for_game_exit();
}

// The archive rules hold on Windows as on Linux, with the same words.
TEST_F(WineConsoleFlow, RefusesHostileZipEntriesWithTheLinuxMessages) {
  struct Case {
    std::string entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Dunmarrow/../escape.txt", "unsafe archive path: Dunmarrow/../escape.txt"},
      {"/Dunmarrow/absolute.txt", "unsafe archive path: /Dunmarrow/absolute.txt"},
      {"Dunmarrow/C:evil.txt", "unsafe archive path: Dunmarrow/C:evil.txt"},
      {"Dunmarrow/NUL.txt", "Windows device path in archive: Dunmarrow/NUL.txt"},
      {"Dunmarrow/CON .txt", "Windows device path in archive: Dunmarrow/CON .txt"},
      {"Elsewhere/readme.txt", "archive must contain Dunmarrow/ only"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    serve_archive("6." + std::to_string(n++), {test::file_entry("Dunmarrow/Dunmarrow.exe", test::read_file(game_)),
                                               test::file_entry(c.entry, "outside")});
    test::ChildResult refused = run();
    ASSERT_TRUE(refused.exit);
    EXPECT_EQ(refused.exit->code, 1) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(tmp_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(root() / "current"));
  }
}

// A root below `base` whose game folder root\versions\{version}\Dunmarrow has
// exactly `characters` characters in its Windows form.
fs::path root_with_game_folder_of(const fs::path& base, std::size_t characters, const std::string& version) {
  const std::size_t below_root = ("\\versions\\" + version + "\\Dunmarrow").size();
  fs::path root = fs::absolute(base);
  while (windows_path(root).size() + below_root < characters) {
    const std::size_t missing = characters - below_root - windows_path(root).size();
    // A separator and a name of at most 200 characters, never leaving a single one missing.
    root /= std::string(missing <= 201 ? missing - 1 : std::min<std::size_t>(200, missing - 3), 'r');
  }
  return root;
}

// Windows starts a process only in a current folder of at most 258
// characters. An install root too long for that is refused before anything
// is downloaded, in words that say what to do.
TEST_F(WineConsoleFlow, InstallFolderTooLongToStartTheGameFromIsRefusedBeforeTheDownload) {
  publish("1.0");
  const std::string archive = "/downloads/" + std::string(ARCHIVE);
  const fs::path too_long = root_with_game_folder_of(tmp_ / "long", 259, "1.0");
  fs::create_directories(too_long);
  test::ChildResult refused =
      test::run_child(wine_, launcher_args(too_long, {"--sample-lifetime-ms=300"}), options(), 180s);
  ASSERT_TRUE(refused.exit);
  EXPECT_EQ(refused.exit->code, 1) << refused.err;
  EXPECT_NE(refused.err.find("the install folder's path is too long for Windows to start the game from it: the "
                             "game's folder (the install folder, then versions\\1.0\\Dunmarrow) would have 259 "
                             "characters, and Windows allows at most 258. Choose an install folder with a shorter "
                             "path"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("is ready"), std::string::npos) << refused.err;
  EXPECT_EQ(server_.count(archive), 0u) << "nothing is downloaded";
  EXPECT_FALSE(fs::exists(too_long / "downloads"));
  EXPECT_FALSE(fs::exists(too_long / "current"));
}

// Before Windows 10 1903 the manifest's UTF-8 code page is not honoured, and
// the narrow command line and environment of the C runtime are in the
// system's code page (1252 here): letters outside ASCII, inside or outside
// that code page, must still reach the launcher as they were given. The
// launcher opens its log in the install root, so the log names the folder
// it really got.
TEST_F(WineConsoleFlow, InstallFolderWithLettersOutsideAsciiArrivesWithoutTheUtf8CodePage) {
  const std::string legacy_launcher = setting("WINDOWS_LAUNCHER_WITHOUT_UTF8");
  if (HasFailure()) return;
  const std::string name = "Jos\xC3\xA9 \xC5\xBCu\xC5\x82w \xE6\xB8\xB8";  // é (in 1252), żuł and 游 (outside)
  struct Case {
    std::string how;
    bool by_argument;
  };
  for (const Case& c : {Case{"--install-dir", true}, Case{"DUNMARROW_INSTALL_DIR", false}}) {
    SCOPED_TRACE(c.how);
    const fs::path root = tmp_ / c.how / name;
    std::vector<std::string> args{wine_, legacy_launcher, "--headless", "--base-url", server_.base_url()};
    std::map<std::string, std::optional<std::string>> env;
    if (c.by_argument) {
      args.insert(args.end(), {"--install-dir", windows_path(root)});
    } else {
      env["DUNMARROW_INSTALL_DIR"] = windows_path(root);
    }
    // No release is served: the console flow opens its log, finds no manifest and ends.
    test::ChildResult ran = test::run_child(wine_, args, options(env), 180s);
    ASSERT_TRUE(ran.exit);
    EXPECT_EQ(ran.exit->code, 1) << ran.err;
    EXPECT_NE(ran.err.find("cannot update and no installed game is available"), std::string::npos) << ran.err;
    const std::string log = test::read_file(root / "launcher.log");
    EXPECT_NE(log.find("headless launcher v3 in " + windows_path(root)), std::string::npos) << log;
    std::vector<std::string> made;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp_ / c.how, ec)) made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{name}) << "no folder of another name";
  }
}

TEST_F(WineConsoleFlow, SecondLauncherIsRefusedAndAKilledDownloadResumes) {
  publish("1.0");
  const std::string path = "/downloads/" + std::string(ARCHIVE);
  const std::uint64_t half = test::read_file(tmp_ / "www-1.0" / ARCHIVE).size() / 2;
  server_.hold(path, half);
  std::unique_ptr<test::ChildProcess> first = start({"--sample-lifetime-ms=300"});
  ASSERT_TRUE(test::wait_until([&] { return partial_bytes() >= half; }, 120s)) << first->err();

  test::ChildResult second = run();
  ASSERT_TRUE(second.exit);
  EXPECT_EQ(second.exit->code, 1);
  // Console text ends its lines the Windows way.
  EXPECT_EQ(second.err,
            "Dunmarrow launcher: another Dunmarrow launcher is already updating; please wait and try again\r\n");

  // Killed in the middle of the download, as a power cut or Task Manager would.
  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait(30s));
  server_.release_hold();

  test::ChildResult resumed = run();
  ASSERT_TRUE(resumed.exit && resumed.exit->code == 0) << resumed.err;
  const auto ranges = server_.ranges(path);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");
  EXPECT_TRUE(fs::is_regular_file(root() / "versions" / "1.0" / "Dunmarrow" / "Dunmarrow.exe"));
  wait_for_game_exit();
}

// One release of a Linux and a Windows build, made by the release tool on
// Linux, is installed by the Linux console flow and, under Wine, by the
// Windows one: each launcher takes its own platform's archive, unpacks the
// game under the same Dunmarrow.exe name and starts it.
TEST_F(WineConsoleFlow, OneReleaseOfBothBuildsIsInstalledByTheLinuxAndTheWindowsLauncher) {
  const fs::path www = tmp_ / "www";
  for (const auto& [platform, program] : {std::pair<std::string, std::string>{"linux", LINUX_SAMPLE_GAME},
                                          std::pair<std::string, std::string>{"windows", game_}}) {
    const fs::path build = tmp_ / (platform + "-build");
    fs::create_directories(build);
    fs::copy_file(program, build / "Dunmarrow.exe");
    test::write_file(build / "version.txt", "1.0 for " + platform);
  }
  test::ChildResult made = test::run_child(
      MAKE_RELEASE, {MAKE_RELEASE, "--game", "linux=" + (tmp_ / "linux-build").string(), "--game",
                     "windows=" + (tmp_ / "windows-build").string(), "--version", "1.0", "--out", www.string()});
  ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
  serve(www);

  const fs::path linux_root = tmp_ / "linux-root";
  test::ChildResult on_linux = test::run_child(
      LINUX_LAUNCHER,
      {LINUX_LAUNCHER, "--headless", "--install-dir", linux_root.string(), "--base-url", server_.base_url(), "--",
       "--sample-lifetime-ms=300"},
      options(), 180s);
  ASSERT_TRUE(on_linux.exit && on_linux.exit->code == 0) << on_linux.err;
  EXPECT_NE(on_linux.err.find("Dunmarrow 1.0 is ready."), std::string::npos) << on_linux.err;

  test::ChildResult on_windows = run();
  ASSERT_TRUE(on_windows.exit && on_windows.exit->code == 0) << on_windows.err;
  EXPECT_NE(on_windows.err.find("Dunmarrow 1.0 is ready."), std::string::npos) << on_windows.err;

  for (const auto& [platform, root] : {std::pair<std::string, fs::path>{"linux", linux_root},
                                       std::pair<std::string, fs::path>{"windows", root()}}) {
    SCOPED_TRACE(platform);
    const fs::path installed = root / "versions" / "1.0" / "Dunmarrow";
    EXPECT_EQ(test::read_file(installed / "version.txt"), "1.0 for " + platform);
    EXPECT_EQ(test::read_file(root / "current"), "{\"current\":\"1.0\",\"previous\":null}\n");
    // Its own build started: each sample game only runs on its own system.
    EXPECT_TRUE(test::wait_until(
        [&] { return test::read_file(root / "game-output.log").find("exits with") != std::string::npos; }, 60s))
        << test::read_file(root / "game-output.log");
  }
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 1u);
  EXPECT_EQ(server_.count("/downloads/" + std::string(ARCHIVE)), 1u);
}

// The Windows build's free-space query on a small disk of the test's own: a
// tmpfs in a private mount namespace, which Wine shows below Z: like every
// host folder. The shared Wine prefix is seen through an overlay there, so
// the namespace gets a Wine session of its own (one outside could not see
// the disk) and the prefix itself stays as it was.
TEST_F(WineConsoleFlow, TooSmallADiskIsRefusedBeforeTheDownloadWithTheFiguresTheHostSees) {
  if (!test::private_mounts_work()) GTEST_SKIP() << "unshare -rm cannot make a private mount namespace here";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr) << "WINEPREFIX is not set; run this program from the Windows build's tests";
  publish("1.1");
  const nlohmann::json manifest = nlohmann::json::parse(test::read_file(tmp_ / "www-1.1" / "manifest.json"));
  const nlohmann::json& entry = manifest["platforms"]["windows"];
  const std::uint64_t need = entry["size"].get<std::uint64_t>() + entry["unpacked_size"].get<std::uint64_t>();

  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool fits;
  };
  const Case cases[] = {
      {"a disk too small", 1024 * 1024, false},
      // Room for the need and the launcher's own small files.
      {"a disk with room", (need + 1024 * 1024 + 4095) / 4096 * 4096, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = tmp_ / ("disk-" + std::to_string(n));
    const test::PrivateOverlay overlay{prefix, tmp_ / ("prefix-" + std::to_string(n)),
                                       tmp_ / ("prefix-changes-" + std::to_string(n))};
    ++n;
    fs::create_directories(disk);
    fs::create_directories(overlay.at);
    const std::size_t archive_requests = server_.count("/downloads/" + std::string(ARCHIVE));
    const test::SmallDiskRun run = test::run_on_small_disk(
        c.bytes, disk, launcher_args(disk / "root", {"--sample-lifetime-ms=0"}),
        options({{"WINEPREFIX", overlay.at.string()}}), overlay,
        {(fs::path(wine_).parent_path() / "wineserver").string(), "-k"});
    if (c.fits) {
      ASSERT_TRUE(run.exit && run.exit->code == 0) << run.err;
      EXPECT_NE(run.err.find("Dunmarrow 1.1 is ready."), std::string::npos) << run.err;
      EXPECT_EQ(server_.count("/downloads/" + std::string(ARCHIVE)), archive_requests + 1);
    } else {
      // The drive is named as Windows names the folder the disk is mounted on.
      test::expect_no_room(run, "1.1", need, windows_path(disk), c.bytes);
      EXPECT_EQ(server_.count("/downloads/" + std::string(ARCHIVE)), archive_requests) << "the archive was asked for";
    }
  }
}

// An update by chunks on the Windows build: 1.0, installed from its archive,
// keeps its chunk index; 1.1, with 64 KiB inserted into its pak and a small
// file changed, is assembled from 1.0's files and the chunks 1.0 lacks,
// fetched with ranges, never from its archive. Unchanged files are 1.0's own,
// linked (Wine makes a link on the Linux file system below it).
TEST_F(WineConsoleFlow, UpdatesByChunksFetchingOnlyTheNewChunksAndLinkingTheRest) {
  using Tree = std::map<std::string, std::string>;  // path under Dunmarrow/ -> bytes
  Tree one{{"Dunmarrow.exe", test::read_file(game_)}, {"data/world.pak", delta::test::random_text(3 << 20, 1)}};
  for (int i = 0; i < 4; ++i) one["data/small" + std::to_string(i) + ".bin"] = delta::test::random_text(9000 + i, 10 + i);
  // Names beyond ASCII, one changed and one kept, reach Windows as the names they are.
  one["data/łąka-ß.bin"] = delta::test::random_text(20000, 40);
  one["data/żółw.bin"] = delta::test::random_text(15000, 41);
  Tree two = one;
  two["data/łąka-ß.bin"] = delta::test::random_text(20000, 42);
  std::string& pak = two["data/world.pak"];
  pak.insert(pak.size() / 2, delta::test::random_text(64 << 10, 2));
  two["data/small1.bin"] = delta::test::random_text(9100, 3);

  // Both releases' chunks in one store beside the manifest, as a studio publishes them.
  const fs::path store = tmp_ / "store";
  const auto release = [&](const std::string& version, const Tree& tree) {
    const fs::path game = tmp_ / ("tree-" + version);
    for (const auto& [path, bytes] : tree) delta::test::put_file(game / "Dunmarrow" / path, bytes, path.ends_with(".exe"));
    const fs::path www = tmp_ / ("www-" + version);
    test::ChildResult made = test::run_child(MAKE_RELEASE, {MAKE_RELEASE, "--game", (game / "Dunmarrow").string(),
                                                            "--version", version, "--out", www.string(),
                                                            "--platform", "windows"});
    EXPECT_TRUE(made.exit && made.exit->code == 0) << made.err;
    auto published = delta::publish(game, store);
    EXPECT_TRUE(published) << published.error().chain_text();
    serve(www);
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      if (!entry.is_regular_file()) continue;
      server_.put("/downloads/chunks/" + entry.path().lexically_relative(store).generic_string(),
                  test::read_file(entry.path()));
    }
    nlohmann::json manifest = nlohmann::json::parse(test::read_file(www / "manifest.json"));
    manifest["platforms"]["windows"]["index"] = {{"sha256", delta::digest_hex(published->root)},
                                                 {"size", published->root_size}};
    server_.put("/downloads/manifest.json", manifest.dump());
    return *published;
  };
  const auto installed = [&](const std::string& version) {
    Tree files;
    const fs::path folder = root() / "versions" / version / "Dunmarrow";
    for (const auto& [path, bytes] : delta::test::read_tree(folder)) files[path] = sha256_hex(bytes);
    return files;
  };
  const auto digests = [](const Tree& tree) {
    Tree files;
    for (const auto& [path, bytes] : tree) files[path] = sha256_hex(bytes);
    return files;
  };

  release("1.0", one);
  test::ChildResult first = run();
  ASSERT_TRUE(first.exit && first.exit->code == 0) << first.err;
  wait_for_game_exit();
  ASSERT_EQ(server_.count("/downloads/" + std::string(ARCHIVE)), 1u);

  const delta::Published second = release("1.1", two);
  const std::size_t requests_before = server_.seen().size();
  test::ChildResult update = run();
  ASSERT_TRUE(update.exit && update.exit->code == 0) << update.err;
  EXPECT_NE(update.err.find("Dunmarrow 1.1 is ready."), std::string::npos) << update.err;
  wait_for_game_exit();

  EXPECT_EQ(installed("1.1"), digests(two));
  EXPECT_EQ(installed("1.0"), digests(one));
  EXPECT_EQ(test::read_file(root() / "current"), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");
  // No archive, and of the packs only the bytes the second publish stored.
  EXPECT_EQ(server_.count("/downloads/" + std::string(ARCHIVE)), 1u);
  const std::vector<std::string> seen = server_.seen();
  std::set<std::string> packs;
  for (std::size_t i = requests_before; i < seen.size(); ++i) {
    if (seen[i].starts_with("/downloads/chunks/packs/")) packs.insert(seen[i].substr(0, seen[i].find('?')));
  }
  ASSERT_FALSE(packs.empty());
  std::uint64_t pack_bytes = 0;
  for (const std::string& pack : packs) {
    for (const std::optional<std::string>& range : server_.ranges(pack)) {
      ASSERT_TRUE(range && range->starts_with("bytes=")) << pack;
      const std::size_t dash = range->find('-');
      pack_bytes += std::stoull(range->substr(dash + 1)) - std::stoull(range->substr(6, dash - 6)) + 1;
    }
  }
  EXPECT_EQ(pack_bytes, second.new_stored_bytes);
  EXPECT_LT(pack_bytes, std::uint64_t{600} << 10);
  // The files 1.1 did not change are 1.0's, linked; the changed ones are new.
  const fs::path v1 = root() / "versions" / "1.0" / "Dunmarrow", v2 = root() / "versions" / "1.1" / "Dunmarrow";
  for (std::string_view same : {"Dunmarrow.exe", "data/small0.bin", "data/small3.bin"}) {
    EXPECT_TRUE(fs::equivalent(v1 / same, v2 / same)) << same;
  }
  EXPECT_FALSE(fs::equivalent(v1 / "data/world.pak", v2 / "data/world.pak"));
  EXPECT_FALSE(fs::equivalent(v1 / "data/small1.bin", v2 / "data/small1.bin"));
  // 1.1 keeps its index for the next update, and the fetched chunks are gone.
  EXPECT_TRUE(fs::is_regular_file(delta::root_path(root() / "versions" / "1.1" / "chunks", second.root)));
  EXPECT_FALSE(fs::exists(root() / "downloads" / "chunks"));
}

}  // namespace
}  // namespace launcher::wine
