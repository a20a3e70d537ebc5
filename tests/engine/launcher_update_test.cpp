// The engine replacing the running launcher with a newer release and
// installing it into the root, with the stand-in launcher as the successor:
// it records its arguments and whether it could take the instance lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "engine/instance_lock.h"
#include "engine_harness.h"
#include "manifest/release_signing.h"
#include "support/launcher_notices.h"
#include "support/scoped_env.h"
#include "support/stand_in.h"

namespace launcher::engine::harness {
namespace {

using launcher::test::LogCapture;
using launcher::test::read_file;
using launcher::test::ScopedEnv;
using launcher::test::site_notice;
using launcher::test::StandInRecord;
using launcher::test::wait_for_stand_in;
using launcher::test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The path the version 4 launcher is served under; the tests count requests to it to tell whether
// a download was attempted.
constexpr std::string_view LAUNCHER_PATH = "/downloads/dunmarrow-launcher-v4";
const std::string MANIFEST_PATH = "/downloads/manifest.json";

// Returns the permission bits together with setuid, setgid and sticky. A path that can't be
// examined gives 0, so a comparison with 0755 fails instead of throwing.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Whether some launcher holds the root's instance lock.
bool lock_is_held(const fs::path& root) {
  // Opens a second handle on the lock and tries to take it: a refusal means someone holds it. The
  // engine under test runs in this same process, so the probe relies on separately opened handles
  // excluding each other within one process. An error while opening or trying counts as "not
  // held", which makes an EXPECT_TRUE on the result fail.
  Result<InstanceLock> lock = InstanceLock::open(root);
  if (!lock) return false;
  Result<bool> acquired = lock->try_acquire();
  return acquired && !*acquired;
}

// Fixture for updating the launcher: announce() publishes a release, options() describes a running
// launcher of version 3, and starting an engine on both lets its first check do the update. The
// environment variables are set as members, before any test body starts an engine, so that a
// launched successor inherits them. Member order matters, because record is used to initialise
// record_env.
class LauncherUpdate : public EngineTest {
 protected:
  // Serves a release whose manifest announces launcher `version` with
  // `launcher_bytes` as this platform's file (described by `listed`, which
  // defaults to those bytes), and returns the manifest.
  std::string announce(std::uint32_t version, const std::string& launcher_bytes,
                       std::optional<std::string> listed = std::nullopt, bool with_entry = true) {
    Release r = release("1.0", version);
    if (with_entry) {
      // The hash and size come from `listed` while the server hands out `launcher_bytes`, so a
      // test can make the two disagree, either in content (one byte differs) or in length (half
      // the file).
      const std::string described = listed.value_or(launcher_bytes);
      // Takes off the manifest's closing brace so that another member can be appended. This needs
      // the manifest to end in that brace, with no newline after it.
      r.manifest.pop_back();
      // Doubled braces are literal ones to fmt. The three at the end close the "linux" object, the
      // "launchers" object and the manifest itself, whose brace was removed above.
      r.manifest += fmt::format(R"(, "launchers": {{"linux": {{"file": "dunmarrow-launcher-v{}", "sha256": "{}", )"
                                R"("size": {}}}}}}})",
                                version, sha256_hex(described), described.size());
    }
    serve(server, r);
    // The file is served even when the manifest has no entry for it, so a request count of zero
    // means the engine didn't ask for it.
    server.put(fmt::format("/downloads/dunmarrow-launcher-v{}", version), launcher_bytes);
    // Tests that sign the release need exactly these bytes, since a signature covers the manifest
    // as served.
    return r.manifest;
  }

  // Start options for an engine that runs as `executable`; nullopt stands for a launcher that
  // doesn't know its own file.
  EngineStart options(std::optional<fs::path> executable) {
    EngineStart s = start_options(server.base_url());
    s.current_executable = std::move(executable);
    // The arguments include a hand-over flag and a "--" separator, so the tests can see how a
    // successor's command line is derived: an update replaces "--wait-for-lock" with
    // "--after-self-update 3", an install keeps it once, and both leave what follows "--" in
    // place.
    s.launcher_args = {"--install-dir", root().string(), "--wait-for-lock", "--", "-windowed"};
    s.launcher_icon = {0x89, 'P', 'N', 'G'};
    // Short pauses let the removal of backups finish within a test's waiting time.
    s.config.backup_cleanup = {.passes = 3, .pause = 10ms};
    return s;
  }

  // The running launcher: a file that is never run, in a folder of its own.
  fs::path running_launcher() {
    // The update puts its files beside the executable, so the tests look in this folder for the
    // ".old" backup and the ".part" download.
    fs::path exe = tmp_ / "bin" / "dunmarrow-launcher";
    // Written anew at each call, so every row of a table test starts with the same known content.
    write_file(exe, "the running launcher");
    ::chmod(exe.c_str(), 0755);
    return exe;
  }

  ReleaseServer server;
  fs::path record = tmp_ / "successor-record";
  ScopedEnv record_env{"STAND_IN_RECORD", record.string()};
  ScopedEnv lock_env{"STAND_IN_LOCK", (root() / "launcher.lock").string()};
  // The bytes of a real executable, so a served launcher can be run after it has been put in
  // place.
  const std::string successor = read_file(STAND_IN_LAUNCHER);
};

// ---- self-update ---------------------------------------------------------------

TEST_F(LauncherUpdate, NewerLauncherReplacesThisOneAndStartsWithItsArguments) {
  LogCapture log;
  fs::path exe = running_launcher();
  announce(4, successor);
  // The release is announced before the engine starts, because the check at start-up is what
  // triggers the update; no command is sent.
  auto engine = start(options(exe));

  // Waits for the exit request and not for an idle engine: the update's task stays set after the
  // hand-over, as the next lines check.
  EngineState s = engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the restart");
  ASSERT_TRUE(s.task.has_value());
  EXPECT_EQ(s.task->kind, TaskKind::update_launcher);
  EXPECT_EQ(s.task->phase, TaskPhase::starting);
  EXPECT_EQ(s.task->version, "v4");
  EXPECT_EQ(s.notice, std::nullopt);

  std::optional<StandInRecord> seen = wait_for_stand_in(record);
  ASSERT_TRUE(seen.has_value());
  // "--wait-for-lock" has given way to "--after-self-update" with the old version, 3, placed
  // before the "--" so that it isn't taken for one of the arguments passed through.
  EXPECT_THAT(seen->args, ElementsAre("--install-dir", root().string(), "--after-self-update", "3", "--", "-windowed"));
  EXPECT_EQ(seen->lock, "held") << "the lock was let go before the new launcher started";
  // A process whose session id equals its own pid leads a session, so the successor was detached
  // from the session of the launcher that started it.
  EXPECT_EQ(seen->sid, seen->pid);

  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole executables.
  EXPECT_TRUE(read_file(exe) == successor);
  EXPECT_EQ(mode_of(exe), 0755u);
  EXPECT_EQ(read_file(tmp_ / "bin" / "dunmarrow-launcher.old"), "the running launcher");
  EXPECT_THAT(log.messages(log::Level::info), Contains("updating the launcher from v3 to v4"));
  EXPECT_THAT(log.messages(log::Level::info),
              Contains("launcher replaced; backup at " + (tmp_ / "bin" / "dunmarrow-launcher.old").string()));
  EXPECT_THAT(log.messages(log::Level::info), Contains("restarting into launcher v4"));
  EXPECT_EQ(server.count(std::string(LAUNCHER_PATH)), 1u);
  // The engine started below works on the same root and needs its lock, so this one has to end
  // first.
  engine->shut_down();

  // The new launcher, started by the update, clears the backup and does not
  // update itself again although the manifest now names an even newer one.
  announce(5, successor);
  EngineStart again = options(exe);
  // Marks this start as the result of an update from version 3. That is what keeps the start-up
  // check from updating again and so prevents an endless chain of restarts.
  again.after_self_update = 3;
  again.predecessor_ended = [] { return true; };  // the launcher before it has closed
  auto restarted = start(std::move(again));
  // An absent task alone would also match the moment before the check has begun; asking for
  // version 5 as well makes sure the manifest has been read.
  EngineState after = restarted->wait_for([](const EngineState& st) { return !st.task && st.newer_launcher == 5u; },
                                          "the offer after the restart");
  EXPECT_EQ(after.notice, "The launcher updated itself but still isn't the newest. Download the latest launcher from " +
                              std::string(SITE_HOST) + ".");
  EXPECT_FALSE(after.exit_requested);
  EXPECT_EQ(server.count("/downloads/dunmarrow-launcher-v5"), 0u);
  EXPECT_TRUE(launcher::test::wait_for_file_gone(tmp_ / "bin" / "dunmarrow-launcher.old"));
}

TEST_F(LauncherUpdate, ChecksumMismatchKeepsTheRunningLauncher) {
  LogCapture log("launcher::engine");
  fs::path exe = running_launcher();
  std::string other = successor;
  // Flips bits in one byte and leaves the length alone, so the size in the manifest is right and
  // just the checksum can disagree.
  other.back() ^= 0x5a;
  // The server delivers the intact launcher; it is the manifest that describes the altered one.
  announce(4, successor, other);
  auto engine = start(options(exe));

  EngineState s = engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the update's notice");
  EXPECT_EQ(s.notice, site_notice("The download was damaged on the way, so it was thrown away. Please try again."));
  EXPECT_EQ(s.newer_launcher, 4u);
  EXPECT_FALSE(s.task.has_value());
  EXPECT_FALSE(s.exit_requested);
  EXPECT_EQ(read_file(exe), "the running launcher");
  EXPECT_FALSE(fs::exists(tmp_ / "bin" / "dunmarrow-launcher.old"));
  // A failed update must leave this launcher in charge of the root, so the lock may not have been
  // given up along the way.
  EXPECT_TRUE(lock_is_held(root()));
  EXPECT_THAT(log.messages(log::Level::warn), Contains("launcher update failed: SHA-256 checksum mismatch"));
  // No record means the rejected file wasn't executed.
  EXPECT_FALSE(fs::exists(record));
}

// A launcher file shorter than the manifest says ends every attempt early
// until the download gives up. No Retry is shown for the launcher's own
// download, so the notice says when it continues instead of asking for one.
TEST_F(LauncherUpdate, DroppedDownloadSaysItContinuesAtTheNextStart) {
  LogCapture log("launcher::engine");
  fs::path exe = running_launcher();
  const std::string first_half = successor.substr(0, successor.size() / 2);
  // Serves half the bytes while the manifest gives the size and hash of the whole file.
  announce(4, first_half, successor);
  auto engine = start(options(exe));

  EngineState s = engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the update's notice");
  EXPECT_EQ(s.notice, site_notice("The connection kept dropping. It continues next time you open the launcher."));
  EXPECT_EQ(s.newer_launcher, 4u);
  EXPECT_FALSE(s.task.has_value());
  EXPECT_EQ(read_file(exe), "the running launcher");
  // The partial file's name holds the version and the first 16 hex digits of the listed hash, so a
  // partial download is tied to one particular file and isn't continued with the bytes of another.
  EXPECT_EQ(read_file(tmp_ / "bin" / ("dunmarrow-launcher-v4." + sha256_hex(successor).substr(0, 16) + ".part")),
            first_half);
  EXPECT_TRUE(lock_is_held(root()));
  EXPECT_THAT(log.messages(log::Level::warn),
              Contains(StartsWith("launcher update failed: download interrupted; it will resume next time")));
}

TEST_F(LauncherUpdate, PauseKeepsThePartialDownloadForNextTime) {
  fs::path exe = running_launcher();
  announce(4, successor);
  const std::uint64_t half = successor.size() / 2;
  // Set before the engine starts, so the server stops after `half` bytes and the download stays in
  // progress until the test has paused it.
  server.hold(std::string(LAUNCHER_PATH), half);
  auto engine = start(options(exe));
  engine->wait_for(
      [&](const EngineState& st) {
        // Waiting until exactly `half` bytes are counted means that everything the server sent has
        // arrived before the cancel, which lets the size of the partial file be compared exactly
        // below.
        return st.task && st.task->kind == TaskKind::update_launcher && st.task->phase == TaskPhase::downloading &&
               st.task->done == half;
      },
      "the launcher download halfway");
  engine->request_cancel();

  EngineState s = engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the pause notice");
  EXPECT_EQ(s.notice, "Launcher update paused. It continues next time you open the launcher.");
  EXPECT_EQ(s.newer_launcher, 4u);
  EXPECT_FALSE(s.task.has_value());
  EXPECT_EQ(read_file(exe), "the running launcher");
  EXPECT_EQ(fs::file_size(tmp_ / "bin" / ("dunmarrow-launcher-v4." + sha256_hex(successor).substr(0, 16) + ".part")),
            half);
  EXPECT_TRUE(lock_is_held(root()));
  // Lifted before the next engine starts, or its download would be held up as well.
  server.release_hold();
  engine->shut_down();

  // The next start resumes the download where it stopped.
  auto next = start(options(exe));
  next->wait_for([](const EngineState& st) { return st.exit_requested; }, "the restart");
  // Two requests in order: the first without a Range header, the second from the first missing
  // byte on. With a file of 1000 bytes, 500 would be on disk and the second request would say
  // "bytes=500-".
  EXPECT_THAT(server.ranges(std::string(LAUNCHER_PATH)),
              ElementsAre(std::nullopt, std::optional<std::string>(fmt::format("bytes={}-", half))));
  EXPECT_TRUE(read_file(exe) == successor);
}

TEST_F(LauncherUpdate, NewLauncherThatCannotStartIsRolledBack) {
  LogCapture log("launcher::engine");
  fs::path exe = running_launcher();
  // Hash and size match this text, so download and replacement succeed and the failure comes when
  // the file is executed: with neither a program header nor a "#!" line, the system refuses it
  // with ENOEXEC, error 8.
  announce(4, "neither a program nor a script");
  auto engine = start(options(exe));

  EngineState s = engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the update's notice");
  EXPECT_EQ(s.notice, site_notice("Starting " + exe.string() + "."));
  EXPECT_EQ(s.newer_launcher, 4u);
  EXPECT_FALSE(s.exit_requested);
  EXPECT_EQ(read_file(exe), "the running launcher");
  // The backup was moved back and not copied, so none is left over after the rollback.
  EXPECT_FALSE(fs::exists(tmp_ / "bin" / "dunmarrow-launcher.old"));
  EXPECT_TRUE(lock_is_held(root()));
  EXPECT_THAT(log.messages(log::Level::warn),
              Contains("launcher update failed: starting " + exe.string() + ": Exec format error (os error 8)"));

  // The launcher keeps working; the file that failed is not tried again in this run.
  engine->send(command::Refresh{});
  // The start-up check is the first manifest request and the refresh the second, so a count of 2
  // with no task left means the refresh has run.
  s = engine->wait_for([&](const EngineState& st) { return !st.task && server.count(MANIFEST_PATH) == 2; },
                       "a second check");
  // Still the one download from the first attempt, although the manifest goes on listing version
  // 4.
  EXPECT_EQ(server.count(std::string(LAUNCHER_PATH)), 1u);
  EXPECT_EQ(s.notice, site_notice("Starting " + exe.string() + "."));
  EXPECT_EQ(s.newer_launcher, 4u);
  EXPECT_EQ(read_file(exe), "the running launcher");
}

TEST_F(LauncherUpdate, NewLauncherThatDoesNotTakeOverIsEndedAndRolledBack) {
  const fs::path pid_file = tmp_ / "successor-pid";
  struct Row {
    std::string what;
    std::string program;
    std::string explanation;
  };
  // Each program downloads, verifies and executes properly, and then fails to take over: by
  // exiting, by dying from a signal, or by staying alive without touching the lock.
  const std::vector<Row> rows{
      {"ends at once", "#!/bin/sh\nexit 127\n", "The new launcher closed before it took over (exit code: 127)."},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n",
       "The new launcher closed before it took over (killed by signal 11 (SIGSEGV))."},
      {"hangs without taking the lock", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n",
       "The new launcher did not take over in time."},
      // As every launcher did at start before it held the lock; the backup
      // is a second link here, so nothing stops it.
      {"clears the backups and ends", "#!/bin/sh\nrm -f '" + (tmp_ / "bin" / "dunmarrow-launcher.old").string() +
                                          "'*\nexit 1\n",
       "The new launcher closed before it took over (exit code: 1)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture log("launcher::engine");
    fs::path exe = running_launcher();
    announce(4, row.program);
    // The server's counts carry over from row to row, so each row measures its own downloads from
    // this starting value.
    const std::size_t downloads = server.count(std::string(LAUNCHER_PATH));
    EngineStart o = options(exe);
    // Bounds how long the engine waits for the successor to take the lock. The hanging row uses up
    // this whole second, which is tiny beside the 600 seconds its script sleeps.
    o.config.takeover_wait = 1s;
    auto engine = start(std::move(o));

    EngineState s =
        engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the update's notice");
    EXPECT_EQ(s.notice, site_notice(row.explanation));
    EXPECT_EQ(s.newer_launcher, 4u);
    // The rollback has to come before any request to exit; otherwise the user would be left with
    // neither launcher.
    EXPECT_FALSE(s.exit_requested) << "the window stays";
    EXPECT_FALSE(s.task.has_value());
    EXPECT_EQ(read_file(exe), "the running launcher");
    EXPECT_EQ(mode_of(exe), 0755u);
    EXPECT_FALSE(fs::exists(tmp_ / "bin" / "dunmarrow-launcher.old"));
    EXPECT_TRUE(lock_is_held(root()));
    EXPECT_THAT(log.messages(log::Level::warn), Contains(::testing::StartsWith("launcher update failed: ")));
    // Just the hanging script writes its pid, so the other rows skip this part.
    if (fs::exists(pid_file)) {
      // The shell writes its own pid and then replaces itself with sleep through exec, so the
      // number is that of the process that hangs.
      const pid_t pid = std::stoi(read_file(pid_file));
      // Signal 0 delivers nothing and merely asks whether the process exists. A killed child that
      // hasn't been waited for still exists as a zombie, so this also needs the engine to have
      // reaped it.
      EXPECT_NE(::kill(pid, 0), 0) << "the hanging launcher was ended";
      // Removed so that a later row doesn't examine this row's pid.
      fs::remove(pid_file);
    }

    // Neither the next check nor the command tries the same file again.
    engine->send(command::Refresh{});
    engine->send(command::UpdateLauncher{});
    engine->send(command::Refresh{});
    const std::size_t checks = server.count(MANIFEST_PATH);
    engine->wait_for([&](const EngineState& st) { return !st.task && server.count(MANIFEST_PATH) >= checks + 2; },
                     "the commands to end");
    // One download for this row's first attempt, and none for the two refreshes and the update
    // command.
    EXPECT_EQ(server.count(std::string(LAUNCHER_PATH)), downloads + 1);
    EXPECT_EQ(engine->snapshot().notice, site_notice(row.explanation));
    EXPECT_EQ(read_file(exe), "the running launcher");
  }
}

// A rollback that fails says so: the warning names the backup, and the
// notice says where the previous launcher is and what to do, instead of
// "You can keep playing". Here the failed successor leaves a folder where
// the launcher goes back.
TEST_F(LauncherUpdate, RollbackThatFailsSaysWhereThePreviousLauncherIs) {
  LogCapture log("launcher::engine");
  fs::path exe = running_launcher();
  const fs::path backup = tmp_ / "bin" / "dunmarrow-launcher.old";
  // The script deletes the backup and every name that begins with it, deletes the launcher, and
  // makes a non-empty folder under the launcher's name. A file can't be renamed over a folder, so
  // the rollback has no way to put the launcher back.
  announce(4, "#!/bin/sh\nrm -f '" + backup.string() + "'* '" + exe.string() + "'\nmkdir -p '" + exe.string() +
                  "/in-the-way'\nexit 1\n");
  auto engine = start(options(exe));

  EngineState s = engine->wait_for([](const EngineState& st) { return st.notice.has_value(); }, "the update's notice");
  EXPECT_EQ(s.notice, fmt::format("Couldn't update the launcher: The new launcher closed before it took over (exit "
                                  "code: 1). The previous launcher couldn't be put back and is now {}. Rename it to "
                                  "dunmarrow-launcher to keep using it, or download the latest launcher from {}.",
                                  backup.string(), SITE_HOST));
  // The script had removed this name, so finding the file here shows that the engine restored the
  // backup after the successor ended.
  EXPECT_EQ(read_file(backup), "the running launcher") << "the previous launcher is where the notice says";
  EXPECT_EQ(mode_of(backup), 0755u);
  EXPECT_TRUE(lock_is_held(root()));
  EXPECT_THAT(log.messages(log::Level::warn),
              Contains(StartsWith("the previous launcher could not be put back at " + exe.string() + ": ")));
  EXPECT_THAT(log.messages(log::Level::warn), Contains(::testing::EndsWith("; it is at " + backup.string())));
}

// A launcher started by a hand-over leaves the backups while the launcher
// before it may still roll back: not before it holds the lock, nor while
// that launcher runs; once it has ended they go.
TEST_F(LauncherUpdate, HandedOverLauncherClearsBackupsOnlyOnceItsPredecessorHasEnded) {
  fs::path exe = running_launcher();
  const fs::path backup = tmp_ / "bin" / "dunmarrow-launcher.old";
  write_file(backup, "the launcher before");
  // The same version as the running launcher, so no update starts and disturbs the backup.
  announce(3, successor);
  // Shared with the clean-up thread, which is detached.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // Captures the shared pointers by value, so each copy of the callback keeps the flag and the
  // counter alive after the test body has ended.
  auto predecessor = [ended, asked] {
    ++*asked;
    return ended->load();
  };

  // The test takes the lock itself before any engine has run, so the folder that holds the lock
  // file must exist already.
  fs::create_directories(root());
  // Both kinds of hand-over have to respect the backup: the one after an install, with
  // "--wait-for-lock", and the one after an update.
  for (bool wait_for_lock : {false, true}) {
    SCOPED_TRACE(wait_for_lock ? "--wait-for-lock" : "--after-self-update");
    // The lock still held by the launcher before: this one never gets it.
    {
      // The test plays the launcher before by holding the lock for the whole block, so the engine
      // can't get it.
      Result<InstanceLock> held = acquire_console_lock(root());
      ASSERT_TRUE(held.has_value());
      EngineStart o = options(exe);
      // Exactly one of the two hand-over marks is set in each round.
      o.after_self_update = wait_for_lock ? std::nullopt : std::optional<std::uint32_t>(3);
      o.wait_for_lock = wait_for_lock;
      o.predecessor_ended = predecessor;
      // Makes the engine give up on the lock after 200 ms, which ends in the fatal state awaited
      // below.
      o.config.lock_wait_handover = 200ms;
      auto engine = start(std::move(o));
      engine->wait_for([](const EngineState& st) { return st.fatal.has_value(); }, "the refusal");
      engine->shut_down();
      // The counter isn't reset between the rounds; it can be compared with 0 both times because
      // neither round may ask.
      EXPECT_EQ(asked->load(), 0) << "it waited for the launcher before without holding the lock";
      EXPECT_EQ(read_file(backup), "the launcher before");
    }
  }

  // Holding the lock, it asks after the launcher before, and leaves the
  // backup while that one runs.
  EngineStart o = options(exe);
  o.after_self_update = 3;
  o.predecessor_ended = predecessor;
  auto engine = start(std::move(o));
  engine->wait_idle();
  // Three questions, each answered "still running", are as many as the clean-up has passes, yet
  // the backup must still be there, and must still go once the answer changes.
  EXPECT_TRUE(launcher::test::wait_until([&] { return asked->load() >= 3; }, 10s));
  EXPECT_EQ(read_file(backup), "the launcher before");
  *ended = true;
  EXPECT_TRUE(launcher::test::wait_for_file_gone(backup));
}

TEST_F(LauncherUpdate, InstallWhoseCheckHandsOverDoesNothingMore) {
  fs::path exe = running_launcher();
  // With the manifest unavailable, the start-up check learns of no newer launcher. Had version 4
  // been announced already, the update would have started before the install command was sent.
  server.put(MANIFEST_PATH, "down for now", 503);
  auto engine = start(options(exe));
  engine->wait_idle();
  // The install's own check finds a newer launcher and hands over to it.
  announce(4, successor);
  engine->send(command::Install{});
  // Queued behind the install to show that a hand-over also stops commands that are already
  // waiting.
  engine->send(command::Verify{});
  engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the restart");
  ASSERT_TRUE(wait_for_stand_in(record).has_value());

  // Whatever the worker would still do, it does at once; give it a moment.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.count(std::string(ARCHIVE_PATH)), 0u) << "the game was downloaded after the hand-over";
  EXPECT_FALSE(fs::exists(root() / "current"));
  EngineState s = engine->snapshot();
  // The task is still the launcher update, so neither the rest of the install nor the verification
  // replaced it.
  ASSERT_TRUE(s.task.has_value());
  EXPECT_EQ(s.task->kind, TaskKind::update_launcher);
}

TEST_F(LauncherUpdate, UpdateCommandRunsOnlyWhenANewerLauncherIsListed) {
  fs::path exe = running_launcher();
  struct Row {
    std::string what;
    std::uint32_t version;
    bool with_entry;
    bool executable_known;
  };
  // Each row takes away one condition of an update: a higher version, a file listed for this
  // platform, or a known executable to replace.
  const std::vector<Row> rows{
      {"same version", 3, true, true},
      {"no file for this platform", 4, false, true},
      {"running file unknown", 4, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    announce(row.version, successor, std::nullopt, row.with_entry);
    EngineStart o = options(row.executable_known ? std::optional<fs::path>(exe) : std::nullopt);
    o.after_self_update = 3;  // the check itself never updates
    auto engine = start(std::move(o));
    engine->wait_idle();
    // Counted once the start-up check is over, so a higher number can come only from the refresh
    // sent below.
    const std::size_t checks = server.count(MANIFEST_PATH);
    engine->send(command::UpdateLauncher{});
    engine->send(command::Refresh{});  // runs after the update command has ended
    engine->wait_for([&](const EngineState& st) { return !st.task && server.count(MANIFEST_PATH) > checks; },
                     "the commands to end");
    EXPECT_FALSE(engine->snapshot().exit_requested);
    EXPECT_EQ(server.count(std::string(LAUNCHER_PATH)), 0u);
  }

  // The command updates even a launcher that was itself started by an update.
  announce(4, successor);
  EngineStart o = options(exe);
  o.after_self_update = 3;
  auto engine = start(std::move(o));
  engine->wait_idle();
  // The mark left by an earlier update holds back the automatic check alone; an explicit command
  // goes ahead.
  engine->send(command::UpdateLauncher{});
  engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the restart");
  std::optional<StandInRecord> seen = wait_for_stand_in(record);
  ASSERT_TRUE(seen.has_value());
  EXPECT_THAT(seen->args, ElementsAre("--install-dir", root().string(), "--after-self-update", "3", "--", "-windowed"));
}

TEST_F(LauncherUpdate, WithReleaseKeysOnlyASignedManifestStartsAnUpdate) {
  fs::path exe = running_launcher();
  Result<manifest::SigningKey> key = manifest::SigningKey::generate();
  ASSERT_TRUE(key.has_value());
  auto signed_options = [&] {
    EngineStart o = options(exe);
    // With a key configured, a manifest has to carry a signature that matches it before anything
    // in it is acted on.
    o.config.release_keys = {key->public_key()};
    return o;
  };
  const std::string SIGNATURE_PATH = "/downloads/manifest.json.sig";

  struct Row {
    std::string what;
    std::function<void(const std::string& manifest)> publish;  // the signature beside the manifest
    std::string reason;
  };
  const std::vector<Row> rows{
      {"unsigned", [&](const std::string&) { server.remove(SIGNATURE_PATH); }, "Manifest signature is missing."},
      {"changed after signing",
       [&](const std::string& manifest) {
         // Signs the manifest as announced and then publishes a changed one beside that signature.
         server.put(SIGNATURE_PATH, key->sign(manifest).value_or(""));
         std::string changed = manifest;
         // Offset 9 is the last digit of the ten-character date, so '2' becomes '3'. The manifest
         // stays well formed and equally long, and the signature is the one thing that no longer
         // fits. The date has to occur in the manifest for the search to find a position.
         changed[changed.find("2026-11-02") + 9] = '3';
         server.put(MANIFEST_PATH, changed);
       },
       "Manifest signature does not match."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // announce() runs first, as the argument, and puts the intact manifest on the server;
    // publish() then removes the signature or replaces the manifest.
    row.publish(announce(4, successor));
    auto engine = start(signed_options());
    EngineState checked = engine->wait_idle();
    EXPECT_EQ(checked.update_check.kind, UpdateCheck::Kind::unavailable);
    EXPECT_EQ(checked.update_check.reason, row.reason);
    EXPECT_EQ(checked.newer_launcher, std::nullopt);
    // Nor does the command update from a manifest that was refused.
    const std::size_t checks = server.count(MANIFEST_PATH);
    engine->send(command::UpdateLauncher{});
    engine->send(command::Refresh{});
    engine->wait_for([&](const EngineState& st) { return !st.task && server.count(MANIFEST_PATH) > checks; },
                     "the commands to end");
    EXPECT_FALSE(engine->snapshot().exit_requested);
    EXPECT_EQ(server.count(std::string(LAUNCHER_PATH)), 0u);
    EXPECT_EQ(read_file(exe), "the running launcher");
    // The record is shared by all rows, so this has to hold before the signed release below starts
    // a successor.
    EXPECT_FALSE(fs::exists(record)) << "no successor was started";
  }

  // Signed by the trusted key, the same release updates the launcher; the
  // start-up line names the key.
  server.put(SIGNATURE_PATH, key->sign(announce(4, successor)).value_or(""));
  // Created before the engine starts, because the line that names the key is logged at start-up.
  LogCapture log("launcher::engine");
  auto engine = start(signed_options());
  engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the restart");
  EXPECT_TRUE(wait_for_stand_in(record).has_value());
  EXPECT_TRUE(read_file(exe) == successor);
  EXPECT_THAT(log.messages(log::Level::info), Contains(EndsWith("; release key " + hex_encode(key->public_key()))));
}

// ---- installing the launcher -------------------------------------------------------

class LauncherInstall : public LauncherUpdate {
 protected:
  // Version 3 is what the running launcher already is, so the start-up check finds no update that
  // would get ahead of the install commands.
  void SetUp() override { announce(3, successor); }

  // Puts an executable where a browser would leave it, outside the root, so the engine sees itself
  // as not installed.
  fs::path downloaded_launcher(std::string_view bytes) {
    fs::path exe = home / "Downloads" / "dunmarrow-launcher-v3";
    write_file(exe, bytes);
    ::chmod(exe.c_str(), 0755);
    return exe;
  }

  // A home folder inside the test's own directory. It isn't created here, so its absence after a
  // test shows that nothing was written to it.
  fs::path home = tmp_ / "home";
  ScopedEnv home_env{"HOME", home.string()};
  // Without XDG values the shortcut paths are derived from HOME, which keeps them under the
  // temporary home and out of the real one of whoever runs the tests.
  ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  fs::path installed = root() / "dunmarrow-launcher";
  fs::path menu_shortcut = home / ".local" / "share" / "applications" / "dunmarrow-launcher.desktop";
  fs::path desktop_shortcut = home / "Desktop" / "dunmarrow-launcher.desktop";
};

TEST_F(LauncherInstall, FromDownloadsCopiesWritesShortcutsAndHandsOver) {
  LogCapture log("launcher::engine");
  auto engine = start(options(downloaded_launcher(successor)));
  // Waiting for idle also lets the start-up check finish before the command is sent.
  EXPECT_FALSE(engine->wait_idle().running_installed);
  engine->send(command::InstallLauncher{.desktop = true});

  EngineState s = engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the hand-over");
  ASSERT_TRUE(s.task.has_value());
  EXPECT_EQ(s.task->kind, TaskKind::install_launcher);
  EXPECT_EQ(s.task->phase, TaskPhase::installing);
  EXPECT_TRUE(read_file(installed) == successor);
  EXPECT_TRUE(fs::exists(menu_shortcut));
  EXPECT_TRUE(fs::exists(desktop_shortcut));
  // The four icon bytes from options(). The hex escape ends at 'P' because that isn't a hex digit.
  EXPECT_EQ(read_file(root() / "dunmarrow-launcher.png"), std::string("\x89PNG"));
  EXPECT_THAT(log.messages(log::Level::info),
              Contains("launcher installed at " + installed.string() + " (2 shortcut files)"));

  std::optional<StandInRecord> seen = wait_for_stand_in(record);
  ASSERT_TRUE(seen.has_value());
  // Unlike an update, an install passes "--wait-for-lock", and it appears once although the
  // arguments this launcher was started with already had it.
  EXPECT_THAT(seen->args, ElementsAre("--install-dir", root().string(), "--wait-for-lock", "--", "-windowed"));
  EXPECT_EQ(seen->lock, "held");
}

TEST_F(LauncherInstall, ShortcutsKeepAnInstallFolderThatIsNotTheDefault) {
  // Returns the value of the Exec line, or an empty string if there is none. The search includes
  // the preceding newline, 6 characters in all: in "a\nExec=x y\n" the match is at 1, the value
  // starts at 7 and the next newline is at 10, so 10 - 1 - 6 = 3 characters, "x y", are returned.
  auto exec_line = [](const fs::path& shortcut) {
    std::string entry = read_file(shortcut);
    std::size_t at = entry.find("\nExec=");
    return at == std::string::npos ? std::string() : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  };
  struct Row {
    std::string what;
    std::optional<fs::path> given;
    std::string exec;
  };
  // Just a folder other than the default has to be written into the shortcut. Giving the default
  // explicitly produces the same entry as giving nothing.
  const std::vector<Row> rows{
      {"given folder", root(), installed.string() + " --install-dir " + root().string()},
      {"the default folder given", home / ".local" / "share" / "dunmarrow", installed.string()},
      {"nothing given", std::nullopt, installed.string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes the previous row's record, which the wait below would otherwise accept as this
    // row's.
    fs::remove(record);
    EngineStart o = options(downloaded_launcher(successor));
    o.given_install_dir = row.given;
    auto engine = start(std::move(o));
    engine->wait_idle();
    engine->send(command::InstallLauncher{.desktop = true});
    engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the hand-over");
    EXPECT_EQ(exec_line(menu_shortcut), row.exec);
    EXPECT_EQ(exec_line(desktop_shortcut), row.exec);
    // Waits for this row's successor to write its record, so that a late write can't land in the
    // next row.
    ASSERT_TRUE(wait_for_stand_in(record).has_value());
    engine->shut_down();
  }
}

TEST_F(LauncherInstall, FromTheInstalledCopyOnlyRewritesTheShortcutAndHandsOver) {
  write_file(installed, successor);
  ::chmod(installed.c_str(), 0755);
  struct stat before {};
  ::stat(installed.c_str(), &before);
  auto engine = start(options(installed));
  EXPECT_TRUE(engine->wait_idle().running_installed);
  engine->send(command::InstallLauncher{.desktop = false});

  engine->wait_for([](const EngineState& st) { return st.exit_requested; }, "the hand-over");
  struct stat after {};
  ::stat(installed.c_str(), &after);
  // The same inode number means the file wasn't replaced by a new one: installing from the
  // installed copy leaves the executable alone.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(root() / ".launcher-new"));
  EXPECT_TRUE(fs::exists(menu_shortcut));
  EXPECT_FALSE(fs::exists(desktop_shortcut));
  ASSERT_TRUE(wait_for_stand_in(record).has_value());
}

TEST_F(LauncherInstall, InstalledCopyThatCannotStartLeavesThisLauncherWorking) {
  // The copy itself works, since nothing is checked for being a program; the failure comes when
  // the installed file is executed.
  auto engine = start(options(downloaded_launcher("no program at all")));
  engine->wait_idle();
  engine->send(command::InstallLauncher{.desktop = false});

  EngineState s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the failure");
  EXPECT_EQ(s.failure->title, "Couldn't start the installed launcher");
  EXPECT_EQ(s.failure->details, "starting " + installed.string() + ": Exec format error (os error 8)");
  EXPECT_EQ(s.failure->retry, std::nullopt);
  EXPECT_FALSE(s.task.has_value());
  EXPECT_FALSE(s.exit_requested);
  EXPECT_TRUE(lock_is_held(root()));
  EXPECT_EQ(read_file(installed), "no program at all");  // nothing is rolled back
}

TEST_F(LauncherInstall, InstallFailureIsReportedAndKeepsTheLock) {
  // Creates a folder with a file in it under the installed launcher's name, so putting the new
  // file there fails with EISDIR, error 21.
  write_file(installed / "in-the-way", "x");
  auto engine = start(options(downloaded_launcher(successor)));
  engine->wait_idle();
  engine->send(command::InstallLauncher{.desktop = true});

  EngineState s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the failure");
  EXPECT_EQ(s.failure->title, "Couldn't install the launcher");
  EXPECT_EQ(s.failure->details, "placing the launcher: Is a directory (os error 21)");
  EXPECT_EQ(s.failure->retry, std::nullopt);
  EXPECT_FALSE(s.exit_requested);
  EXPECT_TRUE(lock_is_held(root()));
  // The launcher is placed before the shortcuts are written, so a failed copy leaves no shortcut
  // that points at nothing.
  EXPECT_FALSE(fs::exists(menu_shortcut));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(LauncherInstall, UnknownRunningLauncherIgnoresTheCommand) {
  // Without a known executable there is no file to copy, so the command has to end without a
  // failure message or a hand-over.
  auto engine = start(options(std::nullopt));
  engine->wait_idle();
  const std::size_t checks = server.count(MANIFEST_PATH);
  engine->send(command::InstallLauncher{.desktop = true});
  engine->send(command::Refresh{});  // runs after the install command has ended
  engine->wait_for([&](const EngineState& st) { return !st.task && server.count(MANIFEST_PATH) > checks; },
                   "the commands to end");
  EngineState s = engine->snapshot();
  EXPECT_FALSE(s.failure.has_value());
  EXPECT_FALSE(s.exit_requested);
  EXPECT_FALSE(fs::exists(installed));
  // Nothing created the home folder, so no shortcut was written in any place beneath it.
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace launcher::engine::harness
