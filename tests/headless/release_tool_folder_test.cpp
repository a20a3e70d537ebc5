// The release maker and the release folder it writes into: one run at a time,
// nothing left behind by a run that is stopped, the same bytes for the same
// game, and what it keeps, replaces and reports of the published release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "manifest/release_signing.h"
#include "manifest/signature.h"
#include "news/news.h"
#include "release_tool.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::headless {
namespace {

using namespace std::chrono_literals;

// Gives each test a temporary folder of its own with a game in it and a release folder path that
// does not exist yet: SetUp writes only the game, and the first run that publishes makes out().
// Tests call make_release or start the tool as a child, then read back what the folder holds.
class ReleaseFolder : public ::testing::Test {
 protected:
  void SetUp() override { write_game(game()); }
  fs::path game() const { return tmp_ / "game"; }
  fs::path out() const { return tmp_ / "out"; }
  // The usual command line, with `more` added at the end. The date is fixed so that the day of the
  // test cannot change the manifest or set off a warning about the news date; no platform is
  // named, which gives a Linux archive alone.
  std::vector<std::string> args(const std::string& version, std::vector<std::string> more = {}) const {
    std::vector<std::string> a{"--game",    game().string(), "--out",  out().string(),
                               "--version", version,         "--date", "2025-03-07"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Reads the manifest with the launcher's own reader. On failure it records the reason and
  // returns an empty manifest, so the caller goes on to fail its own comparisons without touching
  // a missing value.
  manifest::Manifest published() const {
    Result<manifest::Manifest> m = manifest::read_manifest(test::read_file(out() / "manifest.json"));
    EXPECT_TRUE(m.has_value()) << m.error().chain_text();
    return m.value_or(manifest::Manifest{});
  }
  // The release maker's unfinished files are known by their .tmp prefix. The iterator throws when
  // the folder does not exist, so call this only after a release has been published there.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(out()))
      if (e.path().filename().string().starts_with(".tmp")) found.push_back(e.path().filename().string());
    return found;
  }
  test::TempDir tmp_;
};

// Every archive the manifest names is the file beside it.
void expect_whole_release(const fs::path& out, const manifest::Manifest& m) {
  for (const auto& [platform, artifact] : m.platforms) {
    const std::string bytes = test::read_file(out / artifact.file);
    EXPECT_EQ(bytes.size(), artifact.size) << platform;
    EXPECT_EQ(sha256_hex(bytes), artifact.sha256) << platform;
  }
}

// The danger is a mixture: a manifest of one release beside an archive or news of the other. The
// two games differ in their notes and their news, so a mixture would show whichever run finishes
// last.
TEST_F(ReleaseFolder, TwoRunsAtOnceEachPublishAWholeRelease) {
  // Two games, each with its news, published into one folder at the same time, again and again.
  const std::vector<std::string> versions = {"2.0", "3.0"};
  for (const std::string& v : versions) {
    write_game(tmp_ / ("game-" + v), "the notes of " + v);
    test::write_file(tmp_ / ("news-" + v + ".json"), news_json(v, "2025-03-07", "# " + v));
  }
  // How two runs overlap depends on timing, so one round could pass by luck. Later rounds also
  // start from a folder that is already published.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<test::ChildProcess>> runs;
    for (const std::string& v : versions) {
      // Both children are started before either is waited for, so they compete. --replace is
      // needed because the run that comes second may lower the version, from 3.0 to 2.0.
      runs.push_back(std::make_unique<test::ChildProcess>(
          MAKE_RELEASE,
          std::vector<std::string>{MAKE_RELEASE, "--game", (tmp_ / ("game-" + v)).string(), "--out", out().string(),
                                   "--version", v, "--date", "2025-03-07", "--platform", "linux", "--platform",
                                   "windows", "--news", (tmp_ / ("news-" + v + ".json")).string(), "--replace"}));
    }
    for (auto& run : runs) {
      std::optional<test::ChildExit> exit = run->wait(120s);
      ASSERT_TRUE(exit.has_value());
      EXPECT_EQ(exit->code, 0) << run->err();
    }
    // Either version may be the last one published, so the manifest decides what is expected: if
    // it says 3.0, the news must say 3.0 and the archive must hold the notes of 3.0.
    const manifest::Manifest m = published();
    expect_whole_release(out(), m);
    Result<news::News> news = news::read_news(test::read_file(out() / "news.json"));
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ(news->version, m.version) << "the news belongs to the other release";
    auto entries = read_archive(out() / "Dunmarrow-Linux.tar.gz");
    EXPECT_EQ(entries["Dunmarrow/data/notes.txt"].second, "the notes of " + m.version);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  }
}

// The first release gives the folder contents that both stopped runs must leave alone; `before`
// maps every path to its bytes, so an added, removed or changed file breaks the comparison.
TEST_F(ReleaseFolder, ASecondRunWaitsForTheFolderAndAStoppedRunLeavesItAsItWas) {
  ASSERT_EQ(make_release(tmp_.path(), args("1.0")).exit_code, 0);
  const auto before = folder_contents(out());

  // Another run holds the folder: this one says so and waits; stopped while
  // it waits, it changes nothing.
  {
    // The test plays the other run by locking the folder itself. The lock lasts as long as the
    // open descriptor, and O_CLOEXEC keeps the child from inheriting a copy; the block closes it
    // before the next run, which would otherwise wait as well.
    UniqueFd held(::open(out().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    test::ChildProcess waiting(MAKE_RELEASE, [&] {
      std::vector<std::string> a{MAKE_RELEASE};
      auto rest = args("1.1");
      a.insert(a.end(), rest.begin(), rest.end());
      return a;
    }());
    const std::string said = "dunmarrow-make-release: another release is being written into " + out().string() +
                             "; waiting for it to finish\n";
    // The message is awaited before the signal, so that the run is known to have reached the lock
    // and is not stopped while still starting up.
    ASSERT_TRUE(test::wait_until([&] { return waiting.err().find(said) != std::string::npos; }, 30s)) << waiting.err();
    EXPECT_FALSE(waiting.wait(0ms).has_value()) << "it did not wait";
    waiting.signal(SIGTERM);
    std::optional<test::ChildExit> exit = waiting.wait(30s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 128 + SIGTERM) << waiting.err();
    EXPECT_EQ(folder_contents(out()), before);
  }

  // Stopped while it compresses: its temporary files go with it.
  {
    // Random bytes hardly compress, so 32 MiB of them keep the tool busy long enough to be stopped
    // halfway; the fixed seed repeats the same file in every run.
    std::mt19937_64 random(7);
    std::string noise(32 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    test::write_file(game() / "data" / "noise.bin", noise);
    std::vector<std::string> a{MAKE_RELEASE};
    auto rest = args("1.1");
    a.insert(a.end(), rest.begin(), rest.end());
    test::ChildProcess building(MAKE_RELEASE, a);
    // The first temporary file shows that writing has begun. Signalling earlier would test a run
    // with nothing to clean up.
    ASSERT_TRUE(test::wait_until([&] { return !temporary_files().empty(); }, 60s)) << building.err();
    building.signal(SIGTERM);
    std::optional<test::ChildExit> exit = building.wait(60s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 128 + SIGTERM) << building.err();
    EXPECT_NE(building.err().find("interrupted by SIGTERM"), std::string::npos) << building.err();
    EXPECT_EQ(folder_contents(out()), before);
  }

  // A temporary file that a killed run could not remove goes at the next run, which says so.
  test::write_file(out() / ".tmpAbC123", "half an archive");
  // The planted file has the prefix but belongs to no running process; this run must remove it,
  // name it on stderr and still publish 1.1.
  ToolRun next = make_release(tmp_.path(), args("1.1"));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("dunmarrow-make-release: removed " + (out() / ".tmpAbC123").string() +
                          ", left by an earlier run that did not finish\n"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  EXPECT_EQ(published().version, "1.1");
}

// Equal manifests stand for equal archives, because the manifest carries the digest of each one.
// Every run writes into a new folder, so the serial is 1 each time and cannot make the texts
// differ.
TEST_F(ReleaseFolder, TheSameGameGivesTheSameBytes) {
  auto digests = [&](const fs::path& folder, const std::map<std::string, std::optional<std::string>>& env) {
    ToolRun run = make_release(tmp_.path(),
                               {"--game", game().string(), "--out", folder.string(), "--version", "1.0", "--date",
                                "2025-03-07", "--platform", "linux", "--platform", "windows"},
                               env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return test::read_file(folder / "manifest.json");
  };
  const std::string first = digests(tmp_ / "first", {{"SOURCE_DATE_EPOCH", std::nullopt}});
  // Later, with the files' own times changed, from another folder name.
  fs::last_write_time(game() / "data" / "notes.txt", fs::file_time_type::clock::now() - 48h);
  fs::last_write_time(game() / "data", fs::file_time_type::clock::now() - 24h);
  // Kiritimati is 14 hours ahead of UTC, so an archive that stored local times would come out
  // different, above all the ZIP, whose classic time fields have no zone.
  EXPECT_EQ(digests(tmp_ / "second", {{"SOURCE_DATE_EPOCH", std::nullopt}, {"TZ", "Pacific/Kiritimati"}}), first);

  // SOURCE_DATE_EPOCH is the time of every entry.
  const std::string stamped = digests(tmp_ / "stamped", {{"SOURCE_DATE_EPOCH", "1700000000"}});
  EXPECT_NE(stamped, first);
  for (const char* file : {"Dunmarrow-Linux.tar.gz", "Dunmarrow-Windows.zip"}) {
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    ASSERT_EQ(archive_read_open_filename(a, (tmp_ / "stamped" / file).c_str(), 16384), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    int count = 0;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      ++count;
      // ZIP keeps local times in steps of two seconds; 1700000000 is even.
      EXPECT_EQ(archive_entry_mtime(entry), 1700000000) << file << " " << archive_entry_pathname(entry);
    }
    archive_read_free(a);
    // Three files and two folders: Dunmarrow, Dunmarrow/data, the game, tool.sh and notes.txt. The
    // count also fails an archive that could not be read to its end, where the loop would stop
    // early without a word.
    EXPECT_EQ(count, 5) << file;
  }
}

TEST_F(ReleaseFolder, PublishesOneReleaseOfALinuxAndAWindowsBuild) {
  write_game(tmp_ / "linux-build", "linux notes");
  write_game(tmp_ / "windows-build", "windows notes");
  ToolRun both = make_release(
      tmp_.path(), {"--game", "linux=" + (tmp_ / "linux-build").string(), "--game",
                    "windows=" + (tmp_ / "windows-build").string(), "--out", out().string(), "--version", "1.0"});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  manifest::Manifest m = published();
  EXPECT_EQ(m.platforms.size(), 2u);
  expect_whole_release(out(), m);
  // The notes tell the builds apart; swapped folders would still give two intact archives that
  // pass expect_whole_release.
  EXPECT_EQ(read_archive(out() / "Dunmarrow-Linux.tar.gz")["Dunmarrow/data/notes.txt"].second, "linux notes");
  EXPECT_EQ(read_archive(out() / "Dunmarrow-Windows.zip")["Dunmarrow/data/notes.txt"].second, "windows notes");

  // Dropping the Windows build is said in so many words.
  ToolRun dropped = make_release(tmp_.path(), {"--game", "linux=" + (tmp_ / "linux-build").string(), "--out",
                                               out().string(), "--version", "1.1", "--drop-platform", "windows"});
  ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
  m = published();
  // Dropping takes the platform out of the manifest but leaves its file on disk, so the ZIP is
  // then reported as no part of the release.
  EXPECT_EQ(m.platforms.count("windows"), 0u);
  EXPECT_EQ(m.platforms.count("linux"), 1u);
  EXPECT_NE(
      dropped.out.find("not part of this release, left as they are in " + out().string() + ": Dunmarrow-Windows.zip"),
      std::string::npos)
      << dropped.out;
}

// Follows one folder through four releases, each built on what the one before left, so the order
// of the steps matters: 1.0 sets news and launcher, 1.1 inherits them, 1.2 brings mismatched news,
// and 1.1 comes back.
TEST_F(ReleaseFolder, KeepsNewsAndLauncherFilesAndSaysWhatItReplaces) {
  const std::string n = std::to_string(LAUNCHER_VERSION);
  test::write_file(tmp_ / "news.json", news_json("1.0", "2025-03-07", "# One"));
  ToolRun first =
      make_release(tmp_.path(), args("1.0", {"--news", (tmp_ / "news.json").string(), "--launcher", n,
                                             "--launcher-file", std::string("linux=") + DUNMARROW_LAUNCHER}));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::map<std::string, manifest::Artifact> launchers = published().launchers;
  ASSERT_EQ(launchers.size(), 1u);

  // A game-only release keeps the news and the launcher file of the same launcher version.
  test::write_file(out() / "notes for the studio.txt", "not published on purpose");
  // Neither --news nor --launcher-file is given. The launcher number is the same as before, so the
  // file already in the folder still fits it.
  ToolRun second = make_release(tmp_.path(), args("1.1", {"--launcher", n}));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("keeping news.json from release 1.0\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("keeping the linux launcher dunmarrow-launcher-v" + n + " from release 1.0\n"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("not part of this release, left as they are in " + out().string() +
                            ": notes for the studio.txt\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(published().launchers, launchers);
  EXPECT_EQ(test::read_file(out() / "news.json"), news_json("1.0", "2025-03-07", "# One"));

  // News of another release is published with a warning.
  test::write_file(tmp_ / "news.json", news_json("1.1", "2025-03-08", "# Two"));
  // The news says 1.1 and March 8 while the release is 1.2 of March 7: this gives two warnings on
  // stderr, and still exit code 0.
  ToolRun third = make_release(tmp_.path(), args("1.2", {"--news", (tmp_ / "news.json").string()}));
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.err.find("dunmarrow-make-release: warning: " + (tmp_ / "news.json").string() +
                           " describes version 1.1, not 1.2\n"),
            std::string::npos)
      << third.err;
  EXPECT_NE(third.err.find("dunmarrow-make-release: warning: " + (tmp_ / "news.json").string() +
                           " is dated 2025-03-08, not 2025-03-07\n"),
            std::string::npos)
      << third.err;

  // A roll-back on purpose says what it does.
  ToolRun back = make_release(tmp_.path(), args("1.1", {"--replace"}));
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_NE(back.out.find("replacing 1.2 with 1.1\n"), std::string::npos) << back.out;
  EXPECT_EQ(published().version, "1.1");
}

// Launchers keep the highest serial they have taken, so every release numbers
// one above the last, a roll-back on purpose included; the manifest vouches
// for the news in the folder, written or kept.
TEST_F(ReleaseFolder, EveryReleaseNumbersAboveTheLastAndNamesItsNews) {
  const std::string notes = news_json("1.0", "2025-03-07", "# One");
  test::write_file(tmp_ / "news.json", notes);
  // Version and serial move apart: the versions go 1.0, 1.1, 1.0 while the serials go 1, 2, 3.
  // Only the first step hands over news, so the later two show that kept news is still named in
  // the manifest with its digest and size.
  struct Step {
    std::string version;
    std::vector<std::string> more;
    std::uint64_t serial;
  } steps[] = {
      {"1.0", {"--news", (tmp_ / "news.json").string()}, 1},
      {"1.1", {}, 2},
      {"1.0", {"--replace"}, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    ToolRun run = make_release(tmp_.path(), args(step.version, step.more));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const manifest::Manifest m = published();
    EXPECT_EQ(m.serial, step.serial);
    EXPECT_EQ(m.expires, std::nullopt) << "a release made without --expires-in never expires";
    ASSERT_TRUE(m.news.has_value());
    EXPECT_EQ(m.news->sha256, sha256_hex(notes));
    EXPECT_EQ(m.news->size, notes.size());
    EXPECT_EQ(test::read_file(out() / "news.json"), notes);
  }

  // The run reads the clock somewhere between these two moments, so its expiry must lie between
  // them plus 30 days. Both are cut to whole seconds like the time in the manifest; an uncut
  // `before` could be later than a cut expiry from the same second.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ToolRun expiring = make_release(tmp_.path(), args("1.2", {"--expires-in", "30"}));
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(expiring.exit_code, 0) << expiring.err;
  const manifest::Manifest m = published();
  EXPECT_EQ(m.serial, 4u);
  ASSERT_TRUE(m.expires.has_value());
  EXPECT_GE(*m.expires, before + std::chrono::days(30));
  EXPECT_LE(*m.expires, after + std::chrono::days(30));

  // A manifest the launcher cannot read still gives its serial to the next release.
  std::string text = test::read_file(out() / "manifest.json");
  // 11 is the length of the text "schema": 1 with its quotes. Only the schema number changes, so
  // the serial 4 is still there to be read and the next release becomes 5.
  text.replace(text.find("\"schema\": 1"), 11, "\"schema\": 9");
  test::write_file(out() / "manifest.json", text);
  ToolRun over_broken = make_release(tmp_.path(), args("1.3"));
  ASSERT_EQ(over_broken.exit_code, 0) << over_broken.err;
  EXPECT_EQ(published().serial, 5u);
}

TEST_F(ReleaseFolder, SignsWithAnEncryptedKeyAndItsPassPhraseFile) {
  test::ChildResult made =
      test::run_child("/usr/bin/openssl", {"openssl", "pkey", "-in", RELEASE_KEY_A, "-aes256", "-passout",
                                           "pass:right horse", "-out", (tmp_ / "enc.pem").string()});
  ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
  // The file ends in a newline that the pass phrase does not have; signing succeeds only if the
  // line end is left out.
  test::write_file(tmp_ / "pass", "right horse\n");
  ToolRun run = make_release(
      tmp_.path(), args("1.0", {"--sign", (tmp_ / "enc.pem").string(), "--sign-pass-file", (tmp_ / "pass").string()}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(RELEASE_KEY_A));
  ASSERT_TRUE(key.has_value());
  // The public half is derived from the plain key, so a match also proves that the encrypted copy
  // was opened as the same key.
  const manifest::PublicKey public_key = key->public_key();
  EXPECT_TRUE(manifest::verify_manifest_signature(test::read_file(out() / "manifest.json"),
                                                  test::read_file(out() / "manifest.json.sig"), {&public_key, 1}));
}

TEST_F(ReleaseFolder, DryRunWritesNothingAndJsonTellsWhatWasWritten) {
  test::write_file(game() / ".git" / "HEAD", "ref: main");
  test::write_file(game() / "data" / "tool.debug", "symbols");
  const std::vector<std::string> excludes{"--exclude", ".git", "--exclude", "*.debug"};
  auto with_excludes = [&](std::vector<std::string> more) {
    more.insert(more.end(), excludes.begin(), excludes.end());
    return more;
  };
  ToolRun dry = make_release(tmp_.path(), args("1.0", with_excludes({"--dry-run"})));
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  // Even creating an empty release folder would count as writing.
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_NE(dry.out.find("dry run: nothing is written into " + out().string()), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("version: (none) -> 1.0"), std::string::npos) << dry.out;

  ToolRun json = make_release(tmp_.path(), args("1.0", with_excludes({"--json"})));
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The excluded folder counts once and HEAD inside it is not counted: .git and tool.debug make 2.
  // The line is on stderr because stdout must hold nothing but JSON, which the parse below relies
  // on.
  EXPECT_NE(json.err.find("left out 2 files and folders of " + game().string() + " for the linux archive"),
            std::string::npos)
      << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  const manifest::Manifest m = published();
  ASSERT_EQ(doc["files"].size(), 1u) << json.out;
  EXPECT_EQ(doc["files"][0]["file"], "Dunmarrow-Linux.tar.gz");
  EXPECT_EQ(doc["files"][0]["sha256"], m.platforms.at("linux").sha256);
  EXPECT_EQ(doc["files"][0]["size"], m.platforms.at("linux").size);
  EXPECT_EQ(doc["manifest_sha256"], sha256_hex(test::read_file(out() / "manifest.json")));
  auto entries = read_archive(out() / "Dunmarrow-Linux.tar.gz");
  EXPECT_EQ(entries.count("Dunmarrow/.git/"), 0u);
  EXPECT_EQ(entries.count("Dunmarrow/data/tool.debug"), 0u);
  // tool.sh shows that *.debug took no more than its own suffix, and that the two zero counts do
  // not come from an empty archive.
  EXPECT_EQ(entries.count("Dunmarrow/data/tool.sh"), 1u);

  // Against a published release, the dry run tells what would change and changes nothing.
  test::write_file(game() / "data" / "notes.txt", "new notes");
  const auto before = folder_contents(out());
  ToolRun against = make_release(tmp_.path(), args("1.1", with_excludes({"--dry-run"})));
  ASSERT_EQ(against.exit_code, 0) << against.err;
  EXPECT_EQ(folder_contents(out()), before);
  EXPECT_NE(against.out.find("version: 1.0 -> 1.1"), std::string::npos) << against.out;
  EXPECT_NE(against.out.find("archive linux: Dunmarrow-Linux.tar.gz ("), std::string::npos) << against.out;
  // `m` was read before the dry run and describes the archive still in the folder, so its size and
  // digest are what the report must name as replaced.
  EXPECT_NE(against.out.find(", replacing Dunmarrow-Linux.tar.gz (" + std::to_string(m.platforms.at("linux").size) +
                             " bytes, sha256 " + m.platforms.at("linux").sha256 + ")"),
            std::string::npos)
      << against.out;
}

TEST_F(ReleaseFolder, ChecksAPublishedFolderAsLaunchersReadIt) {
  // Turns a private key file into the hex public key that --key takes. On failure it returns words
  // that are not hex, so the check cannot pass by accident.
  auto public_hex = [](const char* pem) {
    Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(pem));
    return key ? hex_encode(key->public_key()) : std::string("unreadable key");
  };
  test::write_file(tmp_ / "news.json", news_json("1.0", "2025-03-07", "# One"));
  ASSERT_EQ(make_release(tmp_.path(), args("1.0", {"--sign", RELEASE_KEY_A, "--news", (tmp_ / "news.json").string()}))
                .exit_code,
            0);
  ToolRun whole = make_release(tmp_.path(), {"--check", out().string(), "--key", public_hex(RELEASE_KEY_A)});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  // The full text is compared. One file is the Linux archive, as no launcher file was published;
  // the chunk index counts the three files of the game.
  EXPECT_EQ(whole.out, out().string() + ": release 1.0, launcher " + std::to_string(LAUNCHER_VERSION) +
                           ": 1 files match the manifest; signed by a given key; news.json for 1.0\n"
                           "linux chunk index: 3 files, 1 pages, 1 packs\n");

  // An archive changed after the upload, news the launcher would not show and
  // a key that did not sign it: every fault in one message.
  const manifest::Artifact archive = published().platforms.at("linux");
  test::write_file(out() / archive.file, "damaged");
  test::write_file(out() / "news.json", "[]");
  ToolRun damaged = make_release(tmp_.path(), {"--check", out().string(), "--key", public_hex(RELEASE_KEY_B)});
  EXPECT_EQ(damaged.exit_code, 1);
  // One search covers three lines, which fixes their order too: archive, signature, news.
  // "damaged" is 7 bytes long, and [] is valid JSON but not news.
  EXPECT_NE(
      damaged.err.find("dunmarrow-make-release: " + out().string() +
                       " is not a whole release 1.0:\n  the linux archive Dunmarrow-Linux.tar.gz is 7 bytes "
                       "with sha256 " +
                       sha256_hex(std::string_view("damaged")) + "; the manifest says " + std::to_string(archive.size) +
                       " bytes with sha256 " + archive.sha256 +
                       "\n  manifest.json.sig: manifest signature does not match\n  news.json: invalid news.json"),
      std::string::npos)
      << damaged.err;
}

// The release as uploaded, checked over HTTP as launchers fetch it: each
// upload fault is named, and only a whole release passes.
TEST_F(ReleaseFolder, ChecksAnUploadedSiteAsLaunchersFetchIt) {
  auto public_hex = [](const char* pem) {
    Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(pem));
    return key ? hex_encode(key->public_key()) : std::string("unreadable key");
  };
  test::write_file(tmp_ / "news.json", news_json("1.0", "2025-03-07", "# One"));
  ASSERT_EQ(make_release(tmp_.path(), args("1.0", {"--sign", RELEASE_KEY_A, "--news", (tmp_ / "news.json").string(),
                                                   "--launcher-file", std::string("linux=") + DUNMARROW_LAUNCHER}))
                .exit_code,
            0);
  const manifest::Manifest m = published();
  const manifest::Artifact archive = m.platforms.at("linux");
  const manifest::Artifact launcher_file = m.launchers.at("linux");
  const std::string key_a = public_hex(RELEASE_KEY_A);
  test::ReleaseServer server;

  struct Case {
    std::string name;
    std::function<void(test::ReleaseServer&)> damage;
    bool with_key;
    std::string fault;  // empty: the release passes
  };
  // The news cases differ by key: with one, readable news is refused for not matching the signed
  // manifest; without one, unreadable news is still refused by the news reader.
  const std::vector<Case> cases = {
      {"whole", [](test::ReleaseServer&) {}, true, ""},
      {"whole, no key to check against", [](test::ReleaseServer&) {}, false, ""},
      {"damaged archive", [&](test::ReleaseServer& s) { s.put("/downloads/" + archive.file, "damaged"); }, true,
       "the linux archive Dunmarrow-Linux.tar.gz is 7 bytes with sha256 " + sha256_hex(std::string_view("damaged")) +
           "; the manifest says " + std::to_string(archive.size) + " bytes with sha256 " + archive.sha256},
      {"archive with bytes after its end",
       [&](test::ReleaseServer& s) {
         // The first bytes are right and the surplus follows, so the message speaks of too much
         // data instead of giving a size and digest as for the damaged archive.
         s.put("/downloads/" + archive.file, test::read_file(out() / archive.file) + "more than the manifest says");
       },
       true,
       "the linux archive Dunmarrow-Linux.tar.gz: " + server.base_url() + archive.file + "?sha256=" + archive.sha256 +
           " sends more than the " + std::to_string(archive.size) + " bytes the manifest says"},
      {"missing launcher file", [&](test::ReleaseServer& s) { s.remove("/downloads/" + launcher_file.file); }, true,
       "the linux launcher " + launcher_file.file + ": missing at "},
      {"signature of other bytes",
       [&](test::ReleaseServer& s) {
         // The right key signs the wrong text, so the signature is well formed and just does not
         // belong to this manifest. ASSERT_TRUE ends the lambda only, not the test.
         Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(RELEASE_KEY_A));
         ASSERT_TRUE(key.has_value());
         s.put("/downloads/manifest.json.sig", key->sign("another manifest").value());
       },
       true, "manifest.json.sig: manifest signature does not match"},
      {"expired",
       [&](test::ReleaseServer& s) {
         // Signed by the studio's key, but past its expiry time.
         std::string text = test::read_file(out() / "manifest.json");
         // The edit changes the signed bytes, so the manifest is signed again; otherwise the
         // signature would be at fault and not the expiry.
         text.insert(text.find("\"schema\""), "\"expires\": \"2020-01-01T00:00:00Z\", ");
         Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(RELEASE_KEY_A));
         ASSERT_TRUE(key.has_value());
         s.put("/downloads/manifest.json", text);
         s.put("/downloads/manifest.json.sig", key->sign(text).value());
       },
       true, "release data expired on 2020-01-01"},
      {"no signature", [](test::ReleaseServer& s) { s.remove("/downloads/manifest.json.sig"); }, true,
       "manifest.json.sig is missing; launchers with a release key refuse the release"},
      {"news the signed manifest does not vouch for",
       [](test::ReleaseServer& s) { s.put("/downloads/news.json", news_json("1.0", "2025-03-07", "# Two")); }, true,
       "news.json: news.json does not match the signed manifest"},
      {"news the launcher cannot read", [](test::ReleaseServer& s) { s.put("/downloads/news.json", "[]"); }, false,
       "news.json: invalid news.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The upload, whole, then the case's fault.
    for (const auto& e : fs::recursive_directory_iterator(out())) {
      // Every case uploads everything again, which puts back what an earlier case replaced or
      // removed. Folders themselves have no content to serve; files below them keep their relative
      // path.
      if (e.is_regular_file())
        server.put("/downloads/" + e.path().lexically_relative(out()).generic_string(), test::read_file(e.path()));
    }
    // The damage has to follow the upload, which would overwrite it.
    c.damage(server);
    std::vector<std::string> check{"--check", server.base_url()};
    if (c.with_key) check.insert(check.end(), {"--key", key_a});
    ToolRun run = make_release(tmp_.path(), check);
    if (c.fault.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // Two files are the archive and the launcher file. Without --key the release still passes,
      // but the report says that the signature was not checked against one.
      EXPECT_EQ(run.out, server.base_url() + ": release 1.0, launcher " + std::to_string(LAUNCHER_VERSION) +
                             ": 2 files match the manifest; " +
                             (c.with_key ? "signed by a given key" : "signed (no --key given to check it against)") +
                             "; news.json for 1.0\nlinux chunk index: 3 files, 1 pages, 1 packs\n");
      // Fetched as launchers fetch them: with the digest as the query.
      const std::vector<std::string> seen = server.seen();
      for (const manifest::Artifact& a : {archive, launcher_file})
        EXPECT_NE(std::find(seen.begin(), seen.end(), "/downloads/" + a.file + "?sha256=" + a.sha256), seen.end())
            << a.file;
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("dunmarrow-make-release: " + server.base_url() + " is not a whole release 1.0:\n"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("\n  " + c.fault), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }

  // Plain HTTP only on loopback, as launchers allow; nothing is fetched.
  ToolRun remote = make_release(tmp_.path(), {"--check", "http://dunmarrow.invalid/downloads/"});
  // The .invalid domain is reserved and never resolves, so the exact message below shows a refusal
  // by address, not a failed connection.
  EXPECT_EQ(remote.exit_code, 1);
  EXPECT_EQ(remote.err,
            "dunmarrow-make-release: --check \"http://dunmarrow.invalid/downloads/\": downloads require HTTPS (HTTP "
            "allowed only on loopback for tests)\n");
}

}  // namespace
}  // namespace launcher::headless
