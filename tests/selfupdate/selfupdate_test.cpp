/*
 * Exercises the steps of a launcher updating itself: building the arguments for the next start,
 * downloading the new file, swapping it in and deleting old backups. The steps are tested apart
 * but share file names: the .part file a download leaves is what the swap takes as its new file,
 * and the .old or .old-number name the swap gives the backup is what the clean-up looks for. File
 * tests work on real files in a temporary folder, downloads go to a local HTTP server, and the
 * last test starts a separate probe program to watch a process exit.
 */
#include "selfupdate/selfupdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "download/download_helpers.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// POSIX leaves this declaration to the program; posix_spawn below hands it to the probe so that
// the child gets this process's environment.
extern char** environ;

namespace launcher::selfupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using download::test::artifact_for;
using download::test::random_bytes;
using download::test::RecordingReporter;
using launcher::test::HttpConnection;
using launcher::test::HttpRequest;
using launcher::test::HttpServer;
using launcher::test::LogCapture;
using launcher::test::read_file;
using launcher::test::TempDir;
using launcher::test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Keeps only the permission, set-id and sticky bits, so a regular file with rwxr-xr-x gives 0755
// without its file type. A failed stat gives 0, which cannot pass for the expected 0755.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ---- relaunch_arguments ---------------------------------------------------------

TEST(RelaunchArguments, DropsHandOverOptionsAndKeepsTheGameTailLast) {
  using Args = std::vector<std::string>;
  // own is what the running launcher was started with, extra what the next start needs, and
  // expected the merged list. Extra options land after the kept launcher options but before the
  // first "--".
  struct Row {
    Args own, extra, expected;
  };
  const std::vector<Row> rows{
      // A launcher updated once and now installing itself.
      {{"--install-dir", "/home/player/Games", "--after-self-update", "2", "--", "-windowed"},
       {"--wait-for-lock"},
       {"--install-dir", "/home/player/Games", "--wait-for-lock", "--", "-windowed"}},
      // A launcher started for a hand-over and now updating itself.
      {{"--install-dir", "/home/player/Games", "--wait-for-lock"},
       {"--after-self-update", "3"},
       {"--install-dir", "/home/player/Games", "--after-self-update", "3"}},
      {{}, {"--wait-for-lock"}, {"--wait-for-lock"}},
      {{"--wait-for-lock", "-x", "--wait-for-lock"}, {}, {"-x"}},
      // The value goes with the option whatever it looks like, and a missing one is no error.
      {{"--after-self-update", "--", "-a"}, {}, {"-a"}},
      {{"-a", "--after-self-update"}, {"--wait-for-lock"}, {"-a", "--wait-for-lock"}},
      // After "--" everything belongs to the game, hand-over options included.
      {{"--headless", "--", "--wait-for-lock", "--after-self-update", "2", "--"},
       {"--wait-for-lock"},
       {"--headless", "--wait-for-lock", "--", "--wait-for-lock", "--after-self-update", "2", "--"}},
      // Only exact spellings are launcher options.
      {{"--Wait-For-Lock", "--wait-for-lock=1", "--after-self-update=2"},
       {},
       {"--Wait-For-Lock", "--wait-for-lock=1", "--after-self-update=2"}},
  };
  for (const Row& row : rows) {
    // Names the failing row by its input, since every row runs through the same assertion.
    SCOPED_TRACE(::testing::PrintToString(row.own));
    EXPECT_EQ(relaunch_arguments(row.own, row.extra), row.expected);
  }
}

// ---- replace_launcher -----------------------------------------------------------

class ReplaceLauncher : public ::testing::Test {
 protected:
  // The modes are set explicitly so that they don't depend on the umask. Starting the new file at
  // 0644 means the 0755 checked after a swap must come from replace_launcher.
  void SetUp() override {
    write_file(exe, "old launcher");
    ::chmod(exe.c_str(), 0755);
    write_file(downloaded, "new launcher");
    ::chmod(downloaded.c_str(), 0644);  // as a download leaves it
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  fs::path exe = dir / "dunmarrow-launcher";
  fs::path downloaded = dir / "dunmarrow-launcher-v4.0123456789abcdef.part";
  LogCapture log{"launcher::selfupdate"};
};

TEST_F(ReplaceLauncher, PutsTheNewFileInPlaceRunnableAndKeepsTheOldAsBackup) {
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_TRUE(backup) << backup.error().chain_text();
  EXPECT_EQ(*backup, dir / "dunmarrow-launcher.old");
  EXPECT_EQ(read_file(exe), "new launcher");
  EXPECT_EQ(mode_of(exe), 0755u);
  EXPECT_EQ(read_file(*backup), "old launcher");
  // The download is moved rather than copied, so no second copy stays under its .part name.
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_THAT(log.messages(log::Level::info),
              ElementsAre("launcher replaced; backup at " + (dir / "dunmarrow-launcher.old").string()));
}

TEST_F(ReplaceLauncher, TheLaunchersNameNeverStandsEmpty) {
  // The folder's own account of every change: a kill at any moment between
  // them must still leave a launcher under the executable's name.
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  // The watch has to exist before the swap, as inotify reports only later changes. These two
  // events mean that a name left the folder; a rename on top of an existing name reports neither
  // for that name, so an atomic replacement passes while moving the launcher away first is caught.
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_MOVED_FROM | IN_DELETE), 0);
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_TRUE(backup) << backup.error().chain_text();

  std::vector<std::string> names_gone;
  // The kernel fills this with inotify_event records that are read in place, so the buffer needs
  // their alignment.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
    // The descriptor is non-blocking, so once the queue is drained read returns -1 and the loop
    // ends instead of waiting for more events.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The length is 0 when an event concerns the watched folder itself, and then no name follows
      // the header.
      if (event->len > 0) names_gone.emplace_back(event->name);
      // Records vary in size: len counts the name with its padding, so a header of 16 bytes and a
      // len of 32 put the next record 48 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Other names may go, the .part file among them; only the executable's own name must not.
  EXPECT_THAT(names_gone, Not(Contains("dunmarrow-launcher")));
  EXPECT_EQ(read_file(exe), "new launcher");
  EXPECT_EQ(read_file(*backup), "old launcher");
}

TEST_F(ReplaceLauncher, StaleBackupIsReplacedWhenItCanBeDeleted) {
  write_file(dir / "dunmarrow-launcher.old", "an older launcher");
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_TRUE(backup) << backup.error().chain_text();
  EXPECT_EQ(*backup, dir / "dunmarrow-launcher.old");
  EXPECT_EQ(read_file(*backup), "old launcher");
}

TEST_F(ReplaceLauncher, StaleBackupThatWillNotGoMakesTheBackupTakeTheProcessId) {
  // A folder under the backup's name cannot be deleted as a file, whoever runs the test.
  write_file(dir / "dunmarrow-launcher.old" / "inside", "x");
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_TRUE(backup) << backup.error().chain_text();
  // replace_launcher runs inside the test process, so getpid gives the same number that it
  // appends.
  EXPECT_EQ(*backup, dir / ("dunmarrow-launcher.old-" + std::to_string(::getpid())));
  EXPECT_EQ(read_file(*backup), "old launcher");
  EXPECT_EQ(read_file(exe), "new launcher");
  EXPECT_EQ(read_file(dir / "dunmarrow-launcher.old" / "inside"), "x");
}

TEST_F(ReplaceLauncher, RunningLauncherThatCannotBeMovedLeavesEverythingAsItWas) {
  // With no launcher to move, the first step fails. The error must name that step and carry the
  // system's not-found as its cause, with the download left untouched for another try.
  fs::remove(exe);
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message(), "moving the running launcher aside");
  ASSERT_NE(backup.error().cause(), nullptr);
  EXPECT_EQ(backup.error().cause()->io_category(), IoCategory::not_found);
  EXPECT_EQ(read_file(downloaded), "new launcher");
  EXPECT_FALSE(fs::exists(dir / "dunmarrow-launcher.old"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ReplaceLauncher, NewFileThatCannotBePlacedPutsTheOldLauncherBack) {
  // Renaming a folder into itself always fails, after the running launcher has moved aside.
  Result<fs::path> backup = replace_launcher(exe, dir.path());
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message(), "placing the new launcher");
  EXPECT_NE(backup.error().cause(), nullptr);
  EXPECT_EQ(read_file(exe), "old launcher");
  // Putting the launcher back must also free the backup name, or a failed swap would leave a stale
  // copy behind.
  EXPECT_FALSE(fs::exists(dir / "dunmarrow-launcher.old"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ReplaceLauncher, MissingNewFileChangesNothing) {
  fs::remove(downloaded);
  Result<fs::path> backup = replace_launcher(exe, downloaded);
  ASSERT_FALSE(backup);
  // chain_text joins the failed step and its cause with a colon; error 2 is ENOENT on Linux.
  EXPECT_EQ(backup.error().chain_text(), "placing the new launcher: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(exe), "old launcher");
  EXPECT_FALSE(fs::exists(dir / "dunmarrow-launcher.old"));
}

TEST_F(ReplaceLauncher, PathWithoutFileName) {
  // Appending an empty path leaves a trailing separator, so the first path names a folder and its
  // filename() is empty, just as for the empty path.
  for (const fs::path& path : {dir.path() / "", fs::path()}) {
    Result<fs::path> backup = replace_launcher(path, downloaded);
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().chain_text(), "launcher path has no file name");
    EXPECT_FALSE(launcher_backup_path(path));
  }
  EXPECT_EQ(read_file(downloaded), "new launcher");
}

// ---- download_launcher ----------------------------------------------------------

// Serves one launcher file under /downloads/, honouring Range requests, and
// records the requests it gets.
class LauncherServer {
 public:
  explicit LauncherServer(std::string body) : body_(std::move(body)) {}

  std::string base() const { return server_.url("/downloads/"); }
  std::vector<std::string> requests() const {
    // Returns a copy made under the lock, so a test can compare the list while the handler may
    // still add to it.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Records each request before answering, so refused ones are listed too, as target, space and
  // Range header, with "-" when there is none. The inner block releases the lock before the body
  // is sent.
  void handle(const HttpRequest& request, HttpConnection& c) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.target + " " + request.header("Range").value_or("-"));
    }
    // Compares the path without its query, because the client adds "?sha256=..." to the target.
    if (request.path() != "/downloads/dunmarrow-launcher-v4") return c.respond(404, "no");
    launcher::test::respond_with_ranges(request, c, body_);
  }

  std::string body_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  // Must stay the last member: its handler uses the body, mutex and list above, which are thus
  // built before the server and destroyed after it.
  HttpServer server_{[this](const HttpRequest& r, HttpConnection& c) { handle(r, c); }};
};

class DownloadLauncher : public ::testing::Test {
 protected:
  manifest::BaseUrl base() const { return *manifest::validate_base_url(server.base()); }
  Result<fs::path> run(const manifest::Artifact& artifact, RecordingReporter& reporter) {
    download::RetryPolicy quick;
    // Millisecond pauses keep a test that meets retries from waiting out real back-off times.
    quick.pauses = {1ms, 1ms, 1ms, 1ms, 1ms};
    quick.cancel_poll = 1ms;
    return download_launcher(base(), artifact, exe, reporter, quick);
  }

  // Declared first because the artifact, server, partial path and target all derive from it. It
  // has to be large enough for a pause to fall between the first bytes and the last.
  const std::string body = random_bytes(3'000'001, 11);
  const manifest::Artifact artifact = artifact_for(body, "dunmarrow-launcher-v4");
  LauncherServer server{body};
  TempDir dir;
  fs::path exe = dir / "dunmarrow-launcher";
  // The first 16 characters of the digest are part of the name, so downloads of different releases
  // don't share a partial file.
  fs::path partial = dir / ("dunmarrow-launcher-v4." + artifact.sha256.substr(0, 16) + ".part");
  // Asked for with its digest, so a cache keyed by URL cannot answer with another release's file.
  const std::string target = "/downloads/dunmarrow-launcher-v4?sha256=" + artifact.sha256;
};

TEST_F(DownloadLauncher, DownloadsBesideTheRunningLauncher) {
  write_file(exe, "running");
  RecordingReporter reporter;
  Result<fs::path> got = run(artifact, reporter);
  ASSERT_TRUE(got) << got.error().chain_text();
  EXPECT_EQ(*got, partial);
  // Compared inside EXPECT_TRUE so that a failure doesn't print three megabytes of binary data.
  EXPECT_TRUE(read_file(partial) == body);
  EXPECT_EQ(read_file(exe), "running");
  EXPECT_THAT(server.requests(), ElementsAre(target + " -"));
}

TEST_F(DownloadLauncher, ChecksumMismatchDeletesTheDownloadAndLeavesTheLauncher) {
  write_file(exe, "running");
  manifest::Artifact wrong = artifact;
  // Taken from other bytes of the same length, so the size still matches and only the digest can
  // reveal the difference.
  wrong.sha256 = artifact_for(random_bytes(body.size(), 12)).sha256;
  RecordingReporter reporter;
  Result<fs::path> got = run(wrong, reporter);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_checksum_mismatch());
  EXPECT_EQ(got.error().chain_text(), "SHA-256 checksum mismatch");
  // The name is built from the wrong digest, because that is the one this download was given; the
  // fixture's partial path would prove nothing here.
  EXPECT_FALSE(fs::exists(dir / ("dunmarrow-launcher-v4." + wrong.sha256.substr(0, 16) + ".part")));
  EXPECT_EQ(read_file(exe), "running");
}

TEST_F(DownloadLauncher, PauseKeepsThePartialFileAndTheNextCallResumesIt) {
  RecordingReporter pausing;
  // Asks to cancel only once a downloading report shows bytes received, so there is something on
  // disk to resume.
  pausing.cancel_when = [](const RecordingReporter& r) {
    return !r.calls.empty() && r.calls.back().phase == TaskPhase::downloading && r.calls.back().done > 0;
  };
  Result<fs::path> paused = run(artifact, pausing);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().kind(), ErrorKind::cancelled);
  std::uint64_t kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());

  RecordingReporter reporter;
  Result<fs::path> resumed = run(artifact, reporter);
  ASSERT_TRUE(resumed) << resumed.error().chain_text();
  EXPECT_TRUE(read_file(partial) == body);
  // Exactly two requests: the first without a range, the second open-ended from the kept size.
  // With 65536 bytes kept it would ask for "bytes=65536-".
  EXPECT_THAT(server.requests(), ElementsAre(target + " -", fmt::format("{} bytes={}-", target, kept)));
}

TEST_F(DownloadLauncher, LauncherWithoutFolderOrUnknownFileAsksNothing) {
  RecordingReporter reporter;
  // A bare file name has no parent folder to download into. This calls the function directly
  // because run always passes the fixture's full path.
  Result<fs::path> no_folder = download_launcher(base(), artifact, "dunmarrow-launcher", reporter);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().chain_text(), "launcher has no folder");
  // Checked before the next call, which does reach the server and gets its 404.
  EXPECT_THAT(server.requests(), IsEmpty());

  manifest::Artifact absent = artifact_for(body, "dunmarrow-launcher-v5");
  Result<fs::path> missing = run(absent, reporter);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), "the download is missing on the server (HTTP 404)");
}

// ---- clean-up of old backups ------------------------------------------------------

TEST(CleanOldLaunchers, RemovesEveryBackupOfThisExecutableOnly) {
  TempDir dir;
  // The launcher may run from the player's Downloads folder: names that only
  // begin like a backup's are the player's.
  for (std::string_view name :
       {"dunmarrow-launcher", "dunmarrow-launcher.old", "dunmarrow-launcher.old-4242",
        "dunmarrow-launcher-v4.0123456789abcdef.part", "other.old", "dunmarrow-launcher.ol",
        "dunmarrow-launcher.older.zip", "dunmarrow-launcher.old-", "dunmarrow-launcher.old-12a", "dunmarrow-launcher.old.txt"}) {
    write_file(dir / name, "x");
  }
  LogCapture log{"launcher::selfupdate"};
  // The result counts passes, not files: both backups go in the first of three allowed passes, and
  // with nothing left to delete it stops at 1.
  EXPECT_EQ(clean_old_launchers(dir / "dunmarrow-launcher", {.passes = 3, .pause = 1ms}), 1);
  // Compared in any order, since a directory listing has no fixed one.
  EXPECT_THAT(log.messages(log::Level::info),
              UnorderedElementsAre("removed dunmarrow-launcher.old", "removed dunmarrow-launcher.old-4242"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_THAT(left, UnorderedElementsAre("dunmarrow-launcher", "dunmarrow-launcher-v4.0123456789abcdef.part",
                                         "other.old", "dunmarrow-launcher.ol", "dunmarrow-launcher.older.zip",
                                         "dunmarrow-launcher.old-", "dunmarrow-launcher.old-12a",
                                         "dunmarrow-launcher.old.txt"));
}

TEST(CleanOldLaunchers, GivesUpOnWhatCannotBeDeletedAfterItsPasses) {
  TempDir dir;
  write_file(dir / "dunmarrow-launcher.old", "x");
  fs::create_directories(dir / "dunmarrow-launcher.old-7");  // a folder is never deleted as a file
  LogCapture log{"launcher::selfupdate"};
  // The folder matches the backup pattern but can't be removed as a file, so all four passes are
  // used up. The deletable backup is still removed and logged once.
  EXPECT_EQ(clean_old_launchers(dir / "dunmarrow-launcher", {.passes = 4, .pause = 1ms}), 4);
  EXPECT_THAT(log.messages(log::Level::info), ElementsAre("removed dunmarrow-launcher.old"));
  EXPECT_FALSE(fs::exists(dir / "dunmarrow-launcher.old"));
  EXPECT_TRUE(fs::is_directory(dir / "dunmarrow-launcher.old-7"));
}

TEST(CleanOldLaunchers, NothingToListEndsSilently) {
  TempDir dir;
  LogCapture log;
  // Zero means that no pass was made. The three calls cover a bare name without a folder, a folder
  // that doesn't exist and a path without a file name.
  EXPECT_EQ(clean_old_launchers("dunmarrow-launcher"), 0);
  EXPECT_EQ(clean_old_launchers(dir / "missing" / "dunmarrow-launcher"), 0);
  EXPECT_EQ(clean_old_launchers(dir.path() / ""), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(RemoveOldLaunchers, CleansUpInTheBackground) {
  TempDir dir;
  write_file(dir / "dunmarrow-launcher.old", "x");
  remove_old_launchers(dir / "dunmarrow-launcher", {.passes = 2, .pause = 1ms});
  // The call doesn't wait for the deletion, so the test has to poll for it.
  EXPECT_TRUE(launcher::test::wait_for_file_gone(dir / "dunmarrow-launcher.old"));
}

// Needs a process of its own: only its exit can show whether a clean-up thread that is still
// retrying holds it back.
TEST(RemoveOldLaunchers, NeverKeepsTheProcessAlive) {
  TempDir dir;
  write_file(dir / "dunmarrow-launcher.old", "x");
  // Never deletable: the clean-up would retry for a thousand seconds.
  fs::create_directories(dir / "dunmarrow-launcher.old-1");
  // Named strings, because argv takes pointers to mutable characters that must stay valid through
  // the spawn call.
  std::string exe = (dir / "dunmarrow-launcher").string();
  std::string backup = (dir / "dunmarrow-launcher.old").string();
  std::vector<char*> argv{const_cast<char*>(CLEANUP_PROBE), exe.data(), backup.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so 0 is success.
  ASSERT_EQ(::posix_spawn(&pid, CLEANUP_PROBE, nullptr, nullptr, argv.data(), environ), 0);

  std::optional<int> status;
  // Thirty seconds exceeds the probe's own ten-second deadline, so a backup that was never deleted
  // shows up as exit code 1, not as a timeout here.
  launcher::test::wait_until(
      [&] {
        int s = 0;
        // With WNOHANG, waitpid returns 0 while the probe runs and its pid once it has ended. That
        // call also reaps it, so the status is stored at once.
        if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
        return status.has_value();
      },
      30s);
  // A hung probe is killed and reaped before the assertion below, which would leave the test and
  // the child behind.
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(status.has_value()) << "the probe was kept alive by its clean-up thread";
  // False if a signal ended the probe, in which case the exit code below means nothing.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);  // the clean-up ran: the deletable backup went first
  // The undeletable folder is still there, so the clean-up had work left when the probe exited.
  EXPECT_TRUE(fs::is_directory(dir / "dunmarrow-launcher.old-1"));
}

}  // namespace
}  // namespace launcher::selfupdate
