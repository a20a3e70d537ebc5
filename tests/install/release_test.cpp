/*
 * Installs and reinstalls releases from an archive served on this machine, then checks what is on
 * disk: the version folder, its file list, staging folders, downloads and the pointer in
 * `current`. Each test packs an archive outside the install root, gives it to a server object that
 * reads it into memory, and takes its manifest from that server, so the digest and size agree with
 * the bytes sent. The crash test forks children that run the same install against the parent's
 * server and are killed at chosen reporter calls or after growing delays. One root carries over
 * from run to run there.
 */
#include "install/release.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "install/recording_reporter.h"
#include "install/verify.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

using namespace std::chrono_literals;
using test::file_entry;
using test::folder_entry;

// The same seed gives the same bytes, so archives are repeatable. Random data hardly compresses,
// which keeps the packed size, and with it the number of chunks sent, close to the size of the
// files.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Gives `files` data files plus the executable and one folder entry. Sizes grow by 37 bytes and
// seeds by one, so no two data files have the same length: f0 has 2000 bytes, f1 has 2037, f2 has
// 2074.
std::vector<test::ArchiveEntry> game_entries(std::size_t files, unsigned seed) {
  std::vector<test::ArchiveEntry> entries{folder_entry("Dunmarrow/"),
                                          file_entry("Dunmarrow/Dunmarrow.exe", "game", 0755)};
  for (std::size_t i = 0; i < files; ++i) {
    entries.push_back(file_entry("Dunmarrow/data/f" + std::to_string(i) + ".bin",
                                 random_bytes(2000 + i * 37, seed + static_cast<unsigned>(i))));
  }
  return entries;
}

// A download server on 127.0.0.1 serving one archive under /d/, with ranges,
// optionally pacing the body so a transfer takes a while.
class ReleaseServer {
 public:
  // The archive is read once, here, so the file on disk may change or go afterwards. The handler
  // captures `this` and reads body_ on every request, so body_ has to be filled before server_
  // starts, which the order of the members ensures.
  explicit ReleaseServer(const std::filesystem::path& archive, std::chrono::microseconds pause_per_chunk = 0us)
      : body_(test::read_file(archive)),
        server_([this, pause_per_chunk](const test::HttpRequest& r, test::HttpConnection& c) {
          // Asked for with the digest the manifest gives, which no other release's archive has.
          if (r.target != "/d/" + std::string(kFile) + "?sha256=" + sha256_hex(body_)) return c.respond(404, "no");
          const std::uint64_t start = range_start(r);
          // A client that already holds the whole archive and asks for what follows it gets 416,
          // since a start equal to the size leaves no byte to send.
          if (start >= body_.size()) return c.respond(416, "");
          if (start == 0) {
            c.respond_head(200, body_.size());
          } else {
            // For a body of 1000 bytes and a start of 400, this announces 600 bytes and "bytes
            // 400-999/1000"; the last position is inclusive, hence the minus one.
            c.respond_head(
                206, body_.size() - start,
                {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body_.size() - 1) + "/" +
                                       std::to_string(body_.size())}});
          }
          // substr cuts the last piece to what is left: 40000 bytes go out as 16384, 16384 and
          // 7232. A failed write ends the handler, which is what happens when a killed child drops
          // its connection.
          for (std::size_t at = start; at < body_.size(); at += 16384) {
            if (!c.write(std::string_view(body_).substr(at, 16384))) return;
            // The pause is cut down to whole milliseconds, so 1500us waits 1 ms and anything under
            // 1000us waits 0 ms.
            if (pause_per_chunk > 0us &&
                !c.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(pause_per_chunk)))
              return;
          }
        }) {}

  static constexpr std::string_view kFile = "Dunmarrow-Linux.tar.gz";

  manifest::BaseUrl base() const { return *manifest::validate_base_url(server_.url("/d/")); }
  // The version is free to choose while the archive stays the same, so one server can stand for
  // many releases. As file name and digest do not change with the version, a partial download left
  // by one version can be resumed by the next.
  manifest::Manifest manifest(std::string version) const {
    manifest::Manifest m;
    m.version = std::move(version);
    m.platforms["linux"] = manifest::Artifact{std::string(kFile), sha256_hex(body_), body_.size()};
    return m;
  }
  std::size_t requests() const { return server_.request_count(); }

 private:
  std::string body_;
  test::HttpServer server_;  // last: stops before the body goes
};

// `dir` must stay the first member: the two paths are built from it, and it is destroyed last. The
// archive lies beside `root`, not in it, so listings of the install root do not show it.
struct Root {
  test::TempDir dir;
  std::filesystem::path archive = dir / "src.tar.gz";
  std::filesystem::path root = dir / "root";
  test::RecordingReporter reporter;
};

// With the error code, a missing versions folder gives an empty listing instead of an exception,
// and so counts as no leftover.
bool has_staging_leftover(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root / "versions", ec)) {
    if (e.path().filename().string().starts_with(".staging-")) return true;
  }
  return false;
}

TEST(InstallRelease, FreshInstallUnpacksListsAndSwitchesThePointer) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(5, 1));
  ReleaseServer server(r.archive);
  auto pointer = install_release(r.root, server.base(), server.manifest("1.0"), std::nullopt, r.reporter);
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_EQ(*pointer, (Pointer{"1.0", std::nullopt}));
  EXPECT_EQ(read_pointer(r.root).value(), *pointer);

  auto list = parse_file_list(test::read_file(r.root / "versions/1.0/files.json"));
  ASSERT_TRUE(list);
  // Five data files and the executable make six; the folder entry in the archive is not counted.
  EXPECT_EQ(list->files.size(), 6u);
  EXPECT_EQ(list->files.front().path, "Dunmarrow/Dunmarrow.exe");
  auto report = verify_version(r.root, "1.0", r.reporter);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->file_count, 6u);

  // The archive and the staging folder are gone; the phases ran in order.
  EXPECT_TRUE(test::list_tree(r.root / "downloads").empty());
  EXPECT_FALSE(has_staging_leftover(r.root));
  ASSERT_GE(r.reporter.phases.size(), 2u);
  EXPECT_EQ(r.reporter.phases.front(), TaskPhase::downloading);
  EXPECT_NE(std::find(r.reporter.phases.begin(), r.reporter.phases.end(), TaskPhase::installing),
            r.reporter.phases.end());
}

// The folder holds just the executable and no file list, and that is enough for it to count as
// usable. No request may reach the server, and the file must keep its own content, not the
// archive's "game". The previous version is recorded as given, though no folder for 1.1 exists.
TEST(InstallRelease, UsableVersionOnlyRewritesThePointer) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(2, 2));
  ReleaseServer server(r.archive);
  test::write_file(r.root / "versions/1.2/Dunmarrow/Dunmarrow.exe", "present");
  auto pointer = install_release(r.root, server.base(), server.manifest("1.2"), "1.1", r.reporter);
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_EQ(*pointer, (Pointer{"1.2", "1.1"}));
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_EQ(test::read_file(r.root / "versions/1.2/Dunmarrow/Dunmarrow.exe"), "present");
}

// Without the executable the folder is not usable, so the archive is fetched once and the folder
// replaced as a whole. Merging the new files into it would leave stale.dat behind.
TEST(InstallRelease, BrokenVersionFolderIsReplaced) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(2, 3));
  ReleaseServer server(r.archive);
  test::write_file(r.root / "versions/1.3/Dunmarrow/stale.dat", "left from a broken install");
  auto pointer = install_release(r.root, server.base(), server.manifest("1.3"), std::nullopt, r.reporter);
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_FALSE(std::filesystem::exists(r.root / "versions/1.3/Dunmarrow/stale.dat"));
  EXPECT_EQ(test::read_file(r.root / "versions/1.3/Dunmarrow/Dunmarrow.exe"), "game");
  EXPECT_FALSE(has_staging_leftover(r.root));
}

// Both archives download correctly and fail only at unpacking, so one file is expected to remain
// in downloads. The pointer must keep its null previous as well: the "1.0" passed as previous may
// be written only when the install succeeds.
TEST(InstallRelease, FailuresLeaveNoStagingFolderAndKeepThePointer) {
  struct Case {
    std::string label;
    std::vector<test::ArchiveEntry> entries;
    std::string message;
    bool archive_kept;
  };
  const std::vector<Case> cases{
      {"no executable", {file_entry("Dunmarrow/readme.txt", "hi")}, "archive has no game executable", true},
      {"unsafe entry",
       {file_entry("Dunmarrow/Dunmarrow.exe", "g"), file_entry("Dunmarrow/../x", "x")},
       "unsafe archive path: Dunmarrow/../x",
       true},
  };
  for (const Case& c : cases) {
    Root r;
    test::write_tar_gz(r.archive, c.entries);
    ReleaseServer server(r.archive);
    test::write_file(r.root / "versions/1.0/Dunmarrow/Dunmarrow.exe", "old");
    test::write_file(r.root / "current", "{\"current\":\"1.0\",\"previous\":null}\n");
    auto pointer = install_release(r.root, server.base(), server.manifest("2.0"), "1.0", r.reporter);
    ASSERT_FALSE(pointer) << c.label;
    EXPECT_EQ(pointer.error().message(), c.message) << c.label;
    EXPECT_FALSE(has_staging_leftover(r.root)) << c.label;
    EXPECT_FALSE(std::filesystem::exists(r.root / "versions/2.0")) << c.label;
    EXPECT_EQ(test::list_tree(r.root / "downloads").size(), 1u) << c.label;
    EXPECT_EQ(read_pointer(r.root).value(), (Pointer{"1.0", std::nullopt})) << c.label;
    EXPECT_FALSE(std::filesystem::exists(r.dir / "x")) << c.label;
  }
}

TEST(InstallRelease, NoArchiveForThisPlatformChangesNothing) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(1, 4));
  ReleaseServer server(r.archive);
  test::write_file(r.root / "launcher-settings.json", "{}");
  auto manifest = server.manifest("1.0");
  // Moves the one artifact under another platform's name, so the manifest is well formed but has
  // nothing for Linux. The error has to come before any request or any new file in the root.
  manifest.platforms = {{"windows", manifest.platforms.at("linux")}};
  auto pointer = install_release(r.root, server.base(), manifest, std::nullopt, r.reporter);
  ASSERT_FALSE(pointer);
  EXPECT_EQ(pointer.error().message(), "no download for this platform");
  EXPECT_EQ(test::list_tree(r.root), std::vector<std::string>{"launcher-settings.json"});
  EXPECT_EQ(server.requests(), 0u);
}

TEST(ReinstallRelease, ReplacesTheFolderAndLeavesThePointer) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(3, 5));
  ReleaseServer server(r.archive);
  ASSERT_TRUE(install_release(r.root, server.base(), server.manifest("1.5"), std::nullopt, r.reporter));
  const std::string pointer_before = test::read_file(r.root / "current");
  // f1.bin had 2037 bytes and now has 7, so it no longer matches the list; the next line makes the
  // executable missing too. The file list itself stays, which is what lets verify_version notice.
  test::write_file(r.root / "versions/1.5/Dunmarrow/data/f1.bin", "damaged");
  std::filesystem::remove(r.root / "versions/1.5/Dunmarrow/Dunmarrow.exe");
  ASSERT_EQ(verify_version(r.root, "1.5", r.reporter)->problems.size(), 3u);

  auto repaired = reinstall_release(r.root, server.base(), server.manifest("1.5"), r.reporter);
  ASSERT_TRUE(repaired) << repaired.error().chain_text();
  auto report = verify_version(r.root, "1.5", r.reporter);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(test::read_file(r.root / "current"), pointer_before);
  EXPECT_FALSE(has_staging_leftover(r.root));
}

// ---------------------------------------------------------------- crash consistency

// Counts reporter calls and kills its own process at call number `kill_at`
// (never when 0): a crash at an exact point of the download or extraction.
class CountingReporter : public ProgressReporter {
 public:
  explicit CountingReporter(std::uint64_t kill_at = 0) : kill_at_(kill_at) {}
  void set_phase(TaskPhase) override { tick(); }
  void progress(std::uint64_t, std::uint64_t) override { tick(); }
  bool is_cancelled() const override { return false; }
  std::uint64_t calls() const { return calls_; }

 private:
  // The count goes up before it is compared, so the first call is number 1 and a kill_at of 0 does
  // not match. SIGKILL cannot be caught, so no destructor or clean-up code runs, as in a real
  // crash.
  void tick() {
    if (++calls_ == kill_at_) ::raise(SIGKILL);
  }
  std::uint64_t kill_at_;
  std::uint64_t calls_ = 0;
};

// Runs install_release in a child process; returns its pid.
pid_t start_install(const std::filesystem::path& root, const manifest::BaseUrl& base, const manifest::Manifest& m,
                    const std::optional<std::string>& previous, std::uint64_t kill_at = 0) {
  const pid_t pid = ::fork();
  // The child has its own copy of memory, so its reporter's count is not seen by the parent; the
  // result comes back as exit code 0 or 1. It must leave through _exit: returning would run the
  // rest of the test a second time and destroy the parent's temporary folder. The server's thread
  // exists only in the parent, which goes on serving.
  if (pid == 0) {
    CountingReporter reporter(kill_at);
    auto result = install_release(root, base, m, previous, reporter);
    ::_exit(result ? 0 : 1);
  }
  return pid;
}

// The pointer names only complete versions: each is usable and intact.
void expect_consistent(const std::filesystem::path& root, const std::string& when) {
  auto pointer = read_pointer(root);
  ASSERT_TRUE(pointer) << when << ": " << pointer.error().chain_text();
  std::vector<std::string> named{pointer->current};
  if (pointer->previous) named.push_back(*pointer->previous);
  for (const std::string& v : named) {
    // A failed ASSERT ends this helper but not the calling test. The front() in the last message
    // is evaluated only when the check fails, that is, when there is at least one problem.
    test::RecordingReporter reporter;
    auto report = verify_version(root, v, reporter);
    ASSERT_TRUE(report) << when << ": " << report.error().chain_text();
    EXPECT_FALSE(report->no_file_list) << when << " " << v;
    EXPECT_TRUE(report->problems.empty()) << when << " " << v << ": " << report->problems.front();
  }
}

TEST(InstallRelease, SurvivesBeingKilledAtAnyPoint) {
  Root r;
  test::write_tar_gz(r.archive, game_entries(60, 6));
  // The 60 data files add up to 185490 bytes, about 12 chunks, so a pause of 1 ms after each
  // stretches the download enough for kills to land inside it.
  ReleaseServer server(r.archive, 1000us);
  CountingReporter counter;
  ASSERT_TRUE(install_release(r.root, server.base(), server.manifest("1.0"), std::nullopt, counter));
  // This count from a complete install is the scale for the kill points below.
  const std::uint64_t calls = counter.calls();

  // One undisturbed run in a child to learn how long an install takes here.
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t probe = start_install(r.root, server.base(), server.manifest("1.1"), "1.0");
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto duration = std::chrono::steady_clock::now() - t0;
  expect_consistent(r.root, "after the undisturbed run");

  // First at exact reporter calls (partial downloads are kept and resumed),
  // then after growing delays from a clean download folder, so the kills also
  // land in the file list, the rename and the pointer switch.
  constexpr int kRuns = 8;
  std::string current = "1.1";
  for (int i = 0; i < 2 * kRuns; ++i) {
    const bool by_count = i < kRuns;
    const std::string version = "2." + std::to_string(i);
    if (!by_count) std::filesystem::remove_all(r.root / "downloads");
    // Spreads the kills evenly over the calls of a whole install: with 80 calls they come at 1,
    // 11, 21 and so on up to 71. A resumed download may make fewer calls, so a run can also finish
    // before its number comes up.
    const std::uint64_t kill_at = by_count ? 1 + calls * static_cast<std::uint64_t>(i) / kRuns : 0;
    const pid_t pid = start_install(r.root, server.base(), server.manifest(version), current, kill_at);
    if (!by_count) {
      // The delays run from one eighth of the measured duration to all of it: for 80 ms they are
      // 10, 20 and so on up to 80 ms. If the child has already ended, the signal does no harm,
      // because its pid stays reserved until the waitpid below.
      std::this_thread::sleep_for(duration * (i - kRuns + 1) / kRuns);
      ::kill(pid, SIGKILL);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string when = "run " + std::to_string(i);
    expect_consistent(r.root, when);
    auto pointer = read_pointer(r.root);
    ASSERT_TRUE(pointer);
    // Either version is right, depending on whether the kill came before or after the switch. What
    // the pointer names then becomes the previous version of the next run.
    EXPECT_TRUE(pointer->current == current || pointer->current == version) << when;
    current = pointer->current;
  }

  // A fresh install after all that succeeds, and the clean-up clears the leftovers.
  auto pointer = install_release(r.root, server.base(), server.manifest("3.0"), current, r.reporter);
  ASSERT_TRUE(pointer) << pointer.error().chain_text();
  expect_consistent(r.root, "after the final install");
  ASSERT_TRUE(prune_versions(r.root, *pointer, {}));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(r.root / "versions"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{"3.0"};
  // The previous version is 1.1 or one of the 2.x, which sort before "3.0", so putting it in front
  // keeps the list in the order of the sorted names. Staging folders left by the kills would show
  // up here as extra names.
  if (pointer->previous) expected.insert(expected.begin(), *pointer->previous);
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace launcher::install
