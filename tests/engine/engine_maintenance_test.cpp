// Verify, Repair and Uninstall through a real engine on a real install root.
#include <gtest/gtest.h>

#include <fstream>

#include "core/build_config.h"
#include "engine_harness.h"
#include "system/system.h"

namespace launcher::engine::harness {
namespace {

using launcher::test::LogCapture;


// Flips one byte of `path` in place, keeping its length.
void flip_byte(const fs::path& path, std::size_t at) {
  // Opening for both reading and writing keeps the existing contents; a missing file isn't
  // created, the open just fails.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  // Reading moved the file's one shared position to `at` + 1, so it must go back; a file stream
  // also needs a seek between a read and a write.
  f.seekp(static_cast<std::streamoff>(at));
  // XOR with a nonzero value changes any byte, for example 0x00 to 0x5a, and a second flip at the
  // same place restores it. With `at` past the end the read fails, and the seek and this write
  // then do nothing.
  f.put(static_cast<char>(c ^ 0x5a));
}

// Sends `command` and returns the first idle snapshot after it that holds a report, a failure or a
// notice. Each of the three ends the wait, so callers assert which one they got.
EngineState verified(EngineUnderTest& engine, Command command, std::string_view what) {
  // Read before sending: a quick task could otherwise be over already, and the wait would then
  // look for a change that never comes.
  const std::uint64_t generation = engine.snapshot().generation;
  engine.send(std::move(command));
  return engine.wait_for(
      [&](const EngineState& s) {
        // An older report can still stand in the snapshot, so having one isn't enough; the
        // generation must have moved on as well.
        return s.generation > generation && !s.task && (s.verify_report || s.failure || s.notice);
      },
      what);
}

TEST_F(EngineTest, VerifyNamesEveryMissingAndChangedFile) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  auto engine = start_installed(server, release("1.0"));

  EngineState s = verified(*engine, command::Verify{}, "the first check");
  ASSERT_TRUE(s.verify_report);
  EXPECT_EQ(s.verify_report->version, "1.0");
  EXPECT_EQ(s.verify_report->file_count, 3u);
  EXPECT_TRUE(s.verify_report->problems.empty());
  EXPECT_FALSE(s.verify_report->no_file_list);
  EXPECT_TRUE(logged(log, "verified 1.0: 3 files, problems 0"));

  const fs::path game = root() / "versions/1.0/Dunmarrow";
  flip_byte(game / "data.bin", 1000);
  fs::remove(game / "version.txt");
  fs::remove(game / "Dunmarrow.exe");
  s = verified(*engine, command::Verify{}, "the check after the damage");
  ASSERT_TRUE(s.verify_report);
  // Three damaged files give four problems, since the missing executable is named twice. The order
  // counts in this comparison: missing files come before changed ones, though data.bin sorts
  // before version.txt.
  EXPECT_EQ(s.verify_report->problems,
            (std::vector<std::string>{"Dunmarrow/Dunmarrow.exe is missing", "missing: Dunmarrow/Dunmarrow.exe",
                                      "missing: Dunmarrow/version.txt", "changed: Dunmarrow/data.bin"}));
  EXPECT_TRUE(logged(log, "verified 1.0: 3 files, problems 4"));

  // A check that cannot be made keeps the last report and offers to retry.
  launcher::test::write_file(root() / "versions/1.0/files.json", "{\"schema\":");
  // The file list now breaks off inside its JSON. The wait ends on the failure; the report
  // asserted below is still the one from the check before.
  s = verified(*engine, command::Verify{}, "the failed check");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Couldn't check the game files");
  EXPECT_EQ(s.failure->explanation, "Unreadable file list.");
  EXPECT_EQ(s.failure->retry, Command(command::Verify{}));
  ASSERT_TRUE(s.verify_report);
  EXPECT_EQ(s.verify_report->problems.size(), 4u);
}

TEST_F(EngineTest, VerifyWithNothingInstalledDoesNothing) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  auto engine = start(server.base_url());
  const std::uint64_t generation = engine->wait_idle().generation;
  // A skipped check leaves no report, failure or log line to wait for, so a refresh is queued
  // behind it as something whose end can be seen.
  engine->send(command::Verify{});
  engine->send(command::Refresh{});
  // The refresh after it has ended (it publishes five times), so the check has had its turn.
  EngineState s = engine->wait_for(
      [&](const EngineState& st) { return !st.task && st.generation >= generation + 5; }, "the refresh after the check");
  EXPECT_FALSE(s.verify_report);
  EXPECT_FALSE(s.failure);
  EXPECT_FALSE(logged(log, "verified"));
}

TEST_F(EngineTest, RepairReplacesTheDamagedVersionAndChecksIt) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  const Release r = release("1.0", 3, 1024 * 1024);
  auto engine = start_installed(server, r);
  const fs::path game = root() / "versions/1.0/Dunmarrow";
  fs::remove(game / "version.txt");
  flip_byte(game / "data.bin", 5);

  // Paused: the notice, and the partial archive stays for the next try.
  download_halfway(server, *engine, r, TaskKind::repair, {}, [&] { engine->send(command::Repair{}); });
  // The server still holds the archive at half, so the download can't finish before the cancel
  // arrives.
  engine->request_cancel();
  EngineState s =
      engine->wait_for([](const EngineState& st) { return !st.task && st.notice; }, "the paused repair");
  EXPECT_EQ(s.notice, "Repair paused. Press Repair again to continue.");
  EXPECT_FALSE(s.failure);
  ASSERT_EQ(partial_files().size(), 1u);
  EXPECT_EQ(fs::file_size(partial_files()[0]), r.archive.size() / 2);

  server.release_hold();
  s = verified(*engine, command::Repair{}, "the repair");
  ASSERT_TRUE(s.verify_report) << (s.failure ? s.failure->details : "");
  EXPECT_TRUE(s.verify_report->problems.empty());
  EXPECT_EQ(s.verify_report->file_count, 3u);
  EXPECT_FALSE(s.notice);
  EXPECT_EQ(launcher::test::read_file(game / "version.txt"), "1.0");
  EXPECT_EQ(s.installed, "1.0");
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n") << "the pointer is left alone";
  EXPECT_TRUE(logged(log, "repaired 1.0; verified 3 files, problems 0"));
  const auto ranges = server.ranges(std::string(ARCHIVE_PATH));
  // The second try asks only for what is missing: with an archive of 1,100,001 bytes, bytes 0 to
  // 549,999 are on disk and the request must say bytes=550000-.
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(r.archive.size() / 2) + "-");

  // An outdated version is repaired by updating it.
  const Release newer = release("1.1");
  // The engine learns of 1.1 from a refresh, so the release is served first and its version
  // awaited before Repair is sent.
  serve(server, newer);
  engine->send(command::Refresh{});
  engine->wait_for([](const EngineState& st) { return !st.task && st.update_check.version == "1.1"; }, "1.1 seen");
  // Repair is the command, yet the wait asks for a task of kind update and would time out on a
  // repair task.
  download_halfway(server, *engine, newer, TaskKind::update, {}, [&] { engine->send(command::Repair{}); });
  server.release_hold();
  s = engine->wait_for([](const EngineState& st) { return !st.task && st.installed == "1.1"; }, "the update");
  // Unlike the repair above, which left the pointer alone, this moves on to 1.1 and keeps 1.0 as
  // the previous version.
  EXPECT_EQ(s.previous, "1.0");

  // With the server gone there is nothing to repair from.
  server.put("/downloads/manifest.json", "gone", 404);
  engine->send(command::Refresh{});
  engine->wait_for([](const EngineState& st) {
    return !st.task && st.update_check.kind == UpdateCheck::Kind::unavailable;
  }, "the manifest gone");
  engine->send(command::Repair{});
  s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the impossible repair");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Repair needs " + std::string(SITE_HOST));
  EXPECT_EQ(s.failure->explanation, "Can't download the game right now.");
  EXPECT_EQ(s.failure->retry, Command(command::Repair{}));
}

TEST_F(EngineTest, UninstallRemovesTheGameAndKeepsTheLauncherFiles) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  auto engine = start_installed(server, release("1.0"));
  launcher::test::write_file(root() / "launcher-settings.json", "{}");
  // No game has run in this test, so its output file is written by hand to see it removed.
  launcher::test::write_file(root() / "game-output.log", "old output");
  // A report must exist first, or its absence after the removal would prove nothing.
  engine->send(command::Verify{});
  engine->wait_for([](const EngineState& st) { return st.verify_report.has_value(); }, "a report");

  engine->send(command::Uninstall{});
  EngineState s = engine->wait_for(
      [](const EngineState& st) { return !st.task && !st.installed && !st.verify_report; }, "the removal");
  EXPECT_FALSE(s.failure);
  EXPECT_FALSE(fs::exists(root() / "current"));
  EXPECT_FALSE(fs::exists(root() / "game-output.log"));
  EXPECT_TRUE(fs::is_directory(root() / "versions"));
  EXPECT_TRUE(fs::is_empty(root() / "versions"));
  EXPECT_TRUE(fs::exists(root() / "launcher-settings.json"));
  EXPECT_TRUE(fs::exists(root() / "launcher.lock"));
  EXPECT_TRUE(logged(log, "game files removed"));
  EXPECT_EQ(primary_action(s).kind, PrimaryAction::Kind::install);
}

}  // namespace
}  // namespace launcher::engine::harness
