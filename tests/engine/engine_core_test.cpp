// A real engine against a loopback download server and a temporary install
// root: the first snapshot, refresh, install and update, pause and resume,
// commands queued behind a download, shutdown, and the instance lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/build_config.h"
#include "engine/engine.h"
#include "engine/instance_lock.h"
#include "engine_harness.h"

namespace launcher::engine::harness {
namespace {

using launcher::test::LogCapture;

// Drives real engines through commands, cancellation and shutdown, and judges them by published
// snapshots, captured log lines, the server's request records and the files under the install
// root. An engine checks for a release on its own as soon as it starts, so a test puts its log
// capture and served files in place first. After that it sends a command and waits for a snapshot
// that the earlier state could not already satisfy. Tests that need a download in progress have
// the server hold the archive at half its size, which makes byte counts and queue order exact.
// Engines started in one test share that test's root, and so also its lock and its installed
// versions.
const std::string BUSY =
    "Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.";


// The position of the first line containing `text`, or the line count.
std::size_t log_position(const LogCapture& log, std::string_view text) {
  // The lines are fetched once, so the index and the fallback size refer to the same list. With
  // three lines and no match the result is 3, which sorts after every real position.
  std::vector<LogCapture::Line> lines = log.lines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].message.find(text) != std::string::npos) return i;
  return lines.size();
}


// Holding the root's lock from the test keeps the worker waiting, so the first snapshot shows what
// the engine publishes before it has asked the server anything. `quick_config` lets the worker
// wait just 300 ms for the lock, so the part up to the release of `other` has to stay short; slow
// steps added there would end in the fatal "already open" state.
TEST_F(EngineTest, FirstSnapshotShowsCheckingBeforeTheWorkerRuns) {
  // The lock is taken before any engine has run on this root, so the folder is made here.
  fs::create_directories(root());
  // Another launcher holds the root, so the worker cannot have done anything yet.
  std::optional<Result<InstanceLock>> other(acquire_console_lock(root()));
  ASSERT_TRUE(other->has_value());
  ReleaseServer server;
  serve(server, release("1.0"));
  auto engine = start(server.base_url());

  // Read directly, without a wait: a wait would look for a later state, while this test is about
  // the very first one.
  EngineState first = engine->snapshot();
  ASSERT_TRUE(first.task);
  EXPECT_EQ(first.task->kind, TaskKind::checking);
  EXPECT_EQ(primary_action(first), (PrimaryAction{PrimaryAction::Kind::busy, "Checking…"}));
  EXPECT_EQ(first.install_root, root());
  EXPECT_EQ(first.update_check.kind, UpdateCheck::Kind::unknown);
  EXPECT_EQ(first.news.kind, NewsStatus::Kind::loading);
  EXPECT_FALSE(first.running_installed);

  // Destroying the held lock lets the worker go on. It must come before `wait_idle`, which also
  // accepts a fatal state and would then return the refusal.
  other.reset();
  EngineState ready = engine->wait_idle();
  EXPECT_FALSE(ready.fatal);
  EXPECT_EQ(ready.update_check.version, "1.0");
  EXPECT_EQ(primary_action(ready).kind, PrimaryAction::Kind::install);
}

// Runs one table of server answers through a fresh server and engine per row. Nothing is ever
// installed on the shared root, so the main button depends on the check alone: install when a
// release is known, retry otherwise.
TEST_F(EngineTest, RefreshPublishesWhatTheServerAnswers) {
  const Release r = release("1.4");
  const std::string host(SITE_HOST);
  struct Case {
    std::string name;
    std::optional<std::pair<int, std::string>> manifest;  // none: not published (404)
    std::optional<std::pair<int, std::string>> news;
    UpdateCheck::Kind check;
    std::string reason;  // unavailable
    NewsStatus::Kind news_kind;
    bool refused = false;  // unavailable: the server answered with release data the launcher turns down
  };
  // The "no manifest" row leaves its reason empty because the expected text contains the server's
  // address, known only once that row's server runs. A missing and a malformed manifest both count
  // as refused, while an HTTP 500 does not: there the server failed to answer at all with release
  // data.
  const std::vector<Case> cases = {
      {"manifest and patch notes", std::pair(200, r.manifest),
       std::pair(200, std::string(R"({"schema":1,"version":"1.4","markdown":"# New caves"})")),
       UpdateCheck::Kind::available, "", NewsStatus::Kind::loaded},
      {"no patch notes", std::pair(200, r.manifest), std::nullopt, UpdateCheck::Kind::available, "",
       NewsStatus::Kind::none},
      {"patch notes failing", std::pair(200, r.manifest), std::pair(500, std::string("oops")),
       UpdateCheck::Kind::available, "", NewsStatus::Kind::unavailable},
      {"no manifest", std::nullopt, std::nullopt, UpdateCheck::Kind::unavailable, "", NewsStatus::Kind::unavailable,
       true},
      {"manifest failing", std::pair(500, std::string("oops")), std::nullopt, UpdateCheck::Kind::unavailable,
       host + " answered with an error (HTTP 500). Please try again in a few minutes.",
       NewsStatus::Kind::unavailable},
      {"malformed manifest", std::pair(200, std::string("{\"schema\": 1,")), std::nullopt,
       UpdateCheck::Kind::unavailable, "Invalid manifest JSON.", NewsStatus::Kind::unavailable, true},
  };
  for (const Case& c : cases) {
    LogCapture log("launcher::engine");
    ReleaseServer server;
    // Both documents are published before the engine starts, because its first check begins
    // without a command. A file left out here is answered with 404.
    if (c.manifest) server.put("/downloads/manifest.json", c.manifest->second, c.manifest->first);
    if (c.news) server.put("/downloads/news.json", c.news->second, c.news->first);
    auto engine = start(server.base_url());
    EngineState s = engine->wait_idle(c.name);
    EXPECT_EQ(s.update_check.kind, c.check) << c.name;
    EXPECT_EQ(s.news.kind, c.news_kind) << c.name;
    EXPECT_EQ(s.update_check.refused, c.refused) << c.name;
    if (c.check == UpdateCheck::Kind::available) {
      EXPECT_EQ(s.update_check.version, "1.4") << c.name;
      EXPECT_EQ(s.update_check.release_date, "2026-11-02") << c.name;
      EXPECT_EQ(s.update_check.download_size, r.archive.size()) << c.name;
      EXPECT_EQ(logged(log, "manifest: game 1.4 (2026-11-02), launcher v3"), true) << c.name;
    } else {
      // Only the row without a manifest takes the second text; the others bring their own reason.
      const std::string reason =
          c.manifest ? c.reason : "No manifest.json at " + server.base_url() + "manifest.json.";
      EXPECT_EQ(s.update_check.reason, reason) << c.name;
      EXPECT_TRUE(logged(log, "manifest unavailable: ")) << c.name;
      EXPECT_EQ(server.count("/downloads/news.json"), 0u) << c.name << ": no patch notes without a manifest";
    }
    if (c.news_kind == NewsStatus::Kind::loaded) {
      ASSERT_TRUE(s.news.news) << c.name;
      EXPECT_EQ(s.news.news->markdown, "# New caves");
    }
    // Missing patch notes are an ordinary state, `none`; a server error is `unavailable` and
    // leaves a line in the log. Neither spoils the release check, which stays available in those
    // rows.
    if (c.news && c.news->first == 500) {
      EXPECT_TRUE(logged(log, "news unavailable: ")) << c.name;
    }
    // The manifests name launcher 3, the default of `release`, which is not newer than the
    // launcher under test.
    EXPECT_FALSE(s.newer_launcher) << c.name;
    EXPECT_EQ(primary_action(s).kind, c.check == UpdateCheck::Kind::available ? PrimaryAction::Kind::install
                                                                               : PrimaryAction::Kind::retry)
        << c.name;
  }
}

// A plain HTTP address that is not loopback is turned down, and the same rejection text then
// travels three ways: raw as the check's reason, raw in the failure's details, and as a sentence
// with a capital letter and a full stop in the explanation.
TEST_F(EngineTest, RefusedBaseUrlLeavesNothingToFetchAndInstallFailsAtOnce) {
  LogCapture log("launcher::engine");
  auto engine = start("http://example.com/downloads/");
  EngineState s = engine->wait_idle();
  const std::string rejection = "downloads require HTTPS (HTTP allowed only on loopback for tests)";
  EXPECT_EQ(s.update_check.kind, UpdateCheck::Kind::unavailable);
  EXPECT_EQ(s.update_check.reason, rejection);
  EXPECT_EQ(s.news.kind, NewsStatus::Kind::unavailable);
  EXPECT_EQ(s.players.kind, PlayerCount::Kind::unknown) << "no status thread with a refused URL";

  engine->send(command::Install{});
  // The check had already ended as unavailable, so waiting for idle could return before the
  // install was handled. The failure is what tells the two apart.
  s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the install failure");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Can't download DunMarrow right now");
  EXPECT_EQ(s.failure->explanation, "Downloads require HTTPS (HTTP allowed only on loopback for tests).");
  EXPECT_EQ(s.failure->details, rejection);
  EXPECT_EQ(s.failure->retry, Command(command::Install{}));
  EXPECT_FALSE(s.task);
  // The button retries the check, not the install, while nothing is known.
  PrimaryAction action = primary_action(s);
  EXPECT_EQ(action.kind, PrimaryAction::Kind::retry);
  // The failure itself remembers Install as its retry, yet the main button sends Refresh: with no
  // release known, a second install could only fail the same way.
  EXPECT_EQ(main_button_command(s, action), Command(command::Refresh{}));
  EXPECT_TRUE(logged(log, "Can't download DunMarrow right now: " + rejection));
  EXPECT_TRUE(logged(log, "command Install"));
}

// Linux lists each thread of a process as a folder under `/proc/self/task`, with its name in
// `comm`. Names are cut to 15 characters there, and "launcher-worker" uses exactly 15, so a longer
// name would no longer match.
TEST_F(EngineTest, ThreadsCarryTheirNames) {
  ReleaseServer server;
  auto engine = start(server.base_url());
  engine->wait_idle();
  // A multiset keeps duplicates, so a thread started twice fails the count of one.
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = launcher::test::read_file(task.path() / "comm");
    // The kernel ends the name with a newline. The empty check comes first because `back()` on an
    // empty string is undefined.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    names.insert(comm);
  }
  EXPECT_EQ(names.count("launcher-worker"), 1u);
  EXPECT_EQ(names.count("game-monitor"), 1u);
  EXPECT_EQ(names.count("status"), 1u);
}

// Takes one engine through install, update, a repeated install and the repair of a damaged
// version. Each stage builds on the files the one before left, so the stages can't be reordered.
TEST_F(EngineTest, InstallUpdateAndNothingToDoWhenCurrent) {
  LogCapture log;
  ReleaseServer server;
  const Release first = release("1.0");
  serve(server, first);
  auto engine = start(server.base_url());
  engine->wait_idle();

  // The task is seen while the download stands still halfway.
  EngineState s = download_halfway(server, *engine, first, TaskKind::install);
  EXPECT_EQ(s.task->version, "1.0");
  EXPECT_EQ(s.task->total, first.archive.size());
  EXPECT_EQ(primary_action(s).label, "Downloading…");
  server.release_hold();
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.installed; }, "1.0 installed");
  EXPECT_EQ(s.installed, "1.0");
  EXPECT_FALSE(s.previous);
  EXPECT_FALSE(s.failure);
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n");
  EXPECT_EQ(primary_action(s).kind, PrimaryAction::Kind::play);
  EXPECT_TRUE(partial_files().empty()) << "the installed archive is removed";
  EXPECT_TRUE(logged(log, "installed Dunmarrow 1.0"));

  // An update keeps the old version as the previous one.
  const Release second = release("1.1");
  // This replaces the manifest and the archive under the same paths. The running engine still
  // holds the answer for 1.0 until the refresh below.
  serve(server, second);
  engine->send(command::Refresh{});
  // Waiting for the version matters: the engine was already idle with an answer for 1.0, which
  // `wait_idle` would accept at once.
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.update_check.version == "1.1"; },
                       "the update to be seen");
  EXPECT_EQ(primary_action(s).kind, PrimaryAction::Kind::update);
  download_halfway(server, *engine, second, TaskKind::update);
  server.release_hold();
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.installed == "1.1"; }, "1.1 installed");
  EXPECT_EQ(s.previous, "1.0");
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");

  // Installing what is installed: no task, no download, no change.
  const std::size_t downloads = server.count(std::string(ARCHIVE_PATH));
  // Noted before the command is sent, so that whatever the install publishes counts as later.
  // Installed version and task look the same before and after, which leaves the generation as the
  // sign that something happened.
  const std::uint64_t generation = s.generation;
  engine->send(command::Install{});
  s = engine->wait_for([&](const EngineState& st) { return st.generation > generation; }, "the install to end");
  EXPECT_FALSE(s.task);
  EXPECT_EQ(s.installed, "1.1");
  EXPECT_EQ(server.count(std::string(ARCHIVE_PATH)), downloads);
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");

  // The current version damaged: only the previous one is usable, so the
  // same release is an update again.
  fs::remove(root() / "versions/1.1/Dunmarrow/Dunmarrow.exe");
  // The refresh makes the engine look at the installed files again. Without its executable 1.1 is
  // not usable, so 1.0 is reported as installed, with no previous version beside it.
  engine->send(command::Refresh{});
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.installed == "1.0"; },
                       "the damage to be seen");
  EXPECT_FALSE(s.previous);
  EXPECT_EQ(primary_action(s).kind, PrimaryAction::Kind::update);
  // The archive was removed after the first installation of 1.1, so the repair downloads it again
  // from the start and passes the halfway point once more.
  download_halfway(server, *engine, second, TaskKind::update);
  server.release_hold();
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.installed == "1.1"; }, "1.1 again");
  EXPECT_EQ(s.previous, "1.0");
  EXPECT_TRUE(fs::is_regular_file(root() / "versions/1.1/Dunmarrow/Dunmarrow.exe"));
}

// Pauses a download at a known byte, refreshes, and resumes it, first as an install and then as an
// update. Both rows use the same engine, since the second needs the 1.0 that the first one
// installed.
TEST_F(EngineTest, PausedDownloadKeepsItsPartialFileAndResumesWhereItStopped) {
  ReleaseServer server;
  auto engine = start(server.base_url());
  struct Case {
    std::string version;
    TaskKind kind;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"1.0", TaskKind::install, "Download paused. Press Install to continue where it stopped."},
      {"1.1", TaskKind::update, "Download paused. Press Update to continue where it stopped."},
  };
  for (const Case& c : cases) {
    const Release r = release(c.version, 3, 1024 * 1024);
    serve(server, r);
    engine->send(command::Refresh{});
    engine->wait_for([&](const EngineState& st) { return !st.task && st.update_check.version == c.version; },
                     "the release to be seen");
    // The server's record grows across the rows, so each row counts from its own start: 0 for the
    // install, 2 for the update.
    const std::size_t requests = server.ranges(std::string(ARCHIVE_PATH)).size();
    download_halfway(server, *engine, r, c.kind);
    const std::uint64_t half = r.archive.size() / 2;

    // Cancelling is a direct call and not a command, because commands wait their turn behind the
    // running download.
    engine->request_cancel();
    EngineState s = engine->wait_for([](const EngineState& st) { return !st.task && st.notice; }, "the pause");
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_FALSE(s.failure);
    ASSERT_EQ(partial_files().size(), 1u);
    EXPECT_EQ(fs::file_size(partial_files()[0]), half);

    // A refresh keeps the current release's partial file.
    engine->send(command::Refresh{});
    // `s` is captured by reference but assigned only after the wait returns, so the comparison
    // uses the pause's generation throughout. If the pause was generation 20, then 21 is not
    // enough and 22 is.
    s = engine->wait_for([&](const EngineState& st) { return !st.task && st.generation > s.generation + 1; },
                         "the refresh");
    EXPECT_EQ(s.notice, c.notice) << "a check does not clear the notice";
    ASSERT_EQ(partial_files().size(), 1u);

    // The hold is lifted before the install is sent, so the resumed request can run to its end.
    server.release_hold();
    engine->send(command::Install{});
    s = engine->wait_for([&](const EngineState& st) { return !st.task && st.installed == c.version; },
                         "the resumed installation");
    EXPECT_FALSE(s.notice) << "a new task clears the notice";
    const auto ranges = server.ranges(std::string(ARCHIVE_PATH));
    // Exactly two requests belong to this row: the first without a range, the second from the
    // paused byte on. An archive of 1,000,000 bytes would be resumed with "bytes=500000-".
    ASSERT_EQ(ranges.size(), requests + 2);
    EXPECT_EQ(ranges[requests], std::nullopt);
    EXPECT_EQ(ranges[requests + 1], "bytes=" + std::to_string(half) + "-");
  }
}

// The server publishes nothing, so no release is known that a partial file could belong to. The
// leftovers are laid out before the engine starts because its first check does the clearing.
TEST_F(EngineTest, RefreshWithoutManifestDropsEveryPartialDownload) {
  ReleaseServer server;
  launcher::test::write_file(root() / "downloads/Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "old");
  launcher::test::write_file(root() / "downloads/notes.txt", "kept");
  fs::create_directories(root() / "versions/0.9/Dunmarrow");
  fs::create_directories(root() / "versions/.staging-abc123");
  auto engine = start(server.base_url());
  EngineState s = engine->wait_idle();
  EXPECT_EQ(s.update_check.kind, UpdateCheck::Kind::unavailable);
  EXPECT_TRUE(partial_files().empty());
  EXPECT_TRUE(fs::exists(root() / "downloads/notes.txt"));
  EXPECT_FALSE(fs::exists(root() / "versions/0.9")) << "old versions are pruned even offline";
  EXPECT_FALSE(fs::exists(root() / "versions/.staging-abc123"));
}

// Shows that a command sent during a download is kept and run afterwards, in order, and that the
// game receives its arguments unchanged.
TEST_F(EngineTest, PlayQueuedBehindInstallStartsAfterIt) {
  LogCapture log;
  ReleaseServer server;
  const Release r = release("1.0");
  serve(server, r);
  EngineStart options = start_options(server.base_url());
  // The argument with a space must arrive as one; splitting it would change the "arg 2" line
  // checked below.
  options.game_args = {"--lifetime-ms=0", "two words"};
  auto engine = start(std::move(options));
  engine->wait_idle();

  // The callback runs after Install is sent and before the wait, so Play is already queued when
  // the download stands halfway.
  download_halfway(server, *engine, r, TaskKind::install, [&] { engine->send(command::Play{}); });
  EXPECT_FALSE(logged(log, "started Dunmarrow"));
  server.release_hold();
  // The condition reads the log, but `wait_for` evaluates it only at the start and after a
  // repaint, so it relies on the engine publishing a change once the exit is logged.
  engine->wait_for([&](const EngineState&) { return logged(log, "game exited: exit code: 0"); }, "the game to end");
  EXPECT_LT(log_position(log, "installed Dunmarrow 1.0"), log_position(log, "started Dunmarrow 1.0 (PID "));
  EXPECT_NE(game_output().find("arg 1: [--lifetime-ms=0]\narg 2: [two words]\n"), std::string::npos)
      << game_output();
  EngineState s = engine->wait_for([](const EngineState& st) { return st.game_status == GameStatus::idle; },
                                   "the game to be gone");
  EXPECT_FALSE(s.failure) << "exit code 0 is no crash";
}

// The server never lets go of the archive here, so the worker can end only by breaking off the
// transfer, not by finishing it.
TEST_F(EngineTest, ShutdownDuringDownloadRunsNoQueuedCommand) {
  LogCapture log;
  ReleaseServer server;
  const Release r = release("1.0");
  serve(server, r);
  auto engine = start(server.base_url());
  engine->wait_idle();
  download_halfway(server, *engine, r, TaskKind::install);
  const std::uint64_t half = r.archive.size() / 2;
  engine->send(command::Play{});
  engine->send(command::Verify{});

  // Called on the engine itself and not through `shut_down`, which would destroy the engine that
  // the snapshots below still read. The harness shuts it down a second time when the test ends.
  engine->engine().shutdown(std::chrono::seconds(30));
  EXPECT_TRUE(logged(log, "worker stopped")) << "the worker ended within the wait";
  EXPECT_TRUE(logged(log, "download paused"));
  EXPECT_FALSE(logged(log, "started Dunmarrow"));
  EXPECT_FALSE(logged(log, "verified"));
  EXPECT_FALSE(fs::exists(root() / "current"));
  ASSERT_EQ(partial_files().size(), 1u);
  EXPECT_EQ(fs::file_size(partial_files()[0]), half);

  // Commands after the end are dropped silently.
  const std::uint64_t generation = engine->snapshot().generation;
  engine->send(command::Refresh{});
  EXPECT_EQ(engine->snapshot().generation, generation);
}

// Covers three ways to meet a held lock: an ordinary start gives up, a restarting launcher waits
// until the holder has gone, and a waiting one can still be closed.
TEST_F(EngineTest, SecondEngineOnTheSameRootIsUnavailable) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  serve(server, release("1.0"));
  auto first = start(server.base_url());
  // Once the first engine is idle with an answer it holds the lock, so the second one is sure to
  // be the one refused.
  first->wait_idle();

  auto second = start(server.base_url());
  EngineState s = second->wait_for([](const EngineState& st) { return st.fatal.has_value(); }, "the refusal");
  EXPECT_EQ(s.fatal, BUSY);
  EXPECT_FALSE(s.task);
  EXPECT_EQ(primary_action(s), (PrimaryAction{PrimaryAction::Kind::busy, "Unavailable"}));
  const std::uint64_t generation = s.generation;
  second->send(command::Install{});
  second->send(command::Refresh{});
  // Joining the second engine's threads before counting makes the request counts final.
  second->shut_down();
  EXPECT_EQ(server.count(std::string(ARCHIVE_PATH)), 0u) << "every command is ignored";
  EXPECT_EQ(server.count("/downloads/manifest.json"), 1u) << "only the first engine asked";
  EXPECT_TRUE(logged(log, BUSY));
  (void)generation;

  // A launcher restarting itself waits for the lock, and gets it once the
  // first one has gone, even though its ordinary wait is over at once.
  EngineStart options = start_options(server.base_url());
  options.wait_for_lock = true;
  // With no ordinary wait at all, the successor can get the lock only through the longer handover
  // wait, 20 s in `quick_config`.
  options.config.lock_wait = std::chrono::milliseconds(0);
  auto successor = start(std::move(options));
  // The successor is started while the first engine still holds the lock; shutting that one down
  // is what hands the root over.
  first->shut_down();
  s = successor->wait_idle();
  EXPECT_FALSE(s.fatal);
  EXPECT_EQ(s.update_check.version, "1.0");

  // Closing a launcher while it waits ends the wait at the next try.
  EngineStart waiting_options = start_options(server.base_url());
  waiting_options.after_self_update = 2;
  // An hour is far beyond the 30 s given to the shutdown, so the worker has to notice the closing
  // between two tries. The successor above still holds the lock.
  waiting_options.config.lock_wait_handover = std::chrono::hours(1);
  auto waiting = start(std::move(waiting_options));
  waiting->engine().shutdown(std::chrono::seconds(30));
  EXPECT_EQ(waiting->snapshot().fatal, BUSY) << "the worker gave up and ended";
}

// Offers launcher versions 3, 4 and 5: 3 is not newer, 4 is offered, and 5 after a self-update
// adds the notice that the update did not help. Each engine goes at the end of its pass, which
// frees the root's lock for the next.
TEST_F(EngineTest, NewerLauncherIsOfferedWithoutUpdatingItself) {
  ReleaseServer server;
  struct Case {
    std::uint32_t launcher;
    std::optional<std::uint32_t> after_self_update;
    std::optional<std::uint32_t> newer;
    std::optional<std::string> notice;
    std::string log;
  };
  const std::string notice = "The launcher updated itself but still isn't the newest. Download the latest launcher "
                             "from " + std::string(SITE_HOST) + ".";
  const std::vector<Case> cases = {
      {3, std::nullopt, std::nullopt, std::nullopt, ""},
      {4, std::nullopt, 4, std::nullopt, "launcher v4 is available; not self-updating (restarted: false)"},
      {5, 3, 5, notice, "launcher v5 is available; not self-updating (restarted: true)"},
  };
  for (const Case& c : cases) {
    LogCapture log("launcher::engine");
    serve(server, release("1.0", c.launcher));
    EngineStart options = start_options(server.base_url());
    options.after_self_update = c.after_self_update;
    auto engine = start(std::move(options));
    // The offer is published after the check's task has ended.
    EngineState s = engine->wait_for(
        [&](const EngineState& st) {
          // The check must have answered too: the first row expects no offer, which is also how
          // every engine starts, so the offer alone would match at once.
          return !st.task && st.update_check.kind != UpdateCheck::Kind::unknown && st.newer_launcher == c.newer;
        },
        "the launcher offer");
    EXPECT_EQ(s.newer_launcher, c.newer) << c.launcher;
    EXPECT_EQ(s.notice, c.notice) << c.launcher;
    // An empty text is found in any line, so the row that expects no message skips the search.
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(log, c.log)) << c.launcher;
    }
  }
}

}  // namespace
}  // namespace launcher::engine::harness
