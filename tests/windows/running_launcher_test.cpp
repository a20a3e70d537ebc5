// The running launcher's file on Windows: a program's file can be renamed
// while it runs, but neither replaced nor deleted. The self-update moves it
// to its backup name and puts the new file under its name; the backup stays
// until nothing runs it any more, and the next backup then takes a name of
// its own. The running program is the stand-in launcher, which holds on
// until its record is taken away.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/atomic_file.h"
#include "selfupdate/selfupdate.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/system.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunningLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(STAND_IN_LAUNCHER, exe);
    test::write_file(downloaded, "the new launcher");
    // The stand-in takes this lock and keeps running until its record goes.
    SetEnvironmentVariableW(L"STAND_IN_RECORD", record.wstring().c_str());
    SetEnvironmentVariableW(L"STAND_IN_LOCK", (dir / "lock").wstring().c_str());
    Result<system::Successor> started = system::start_detached(exe, {});
    ASSERT_TRUE(started) << started.error().chain_text();
    running = std::move(*started);
    ASSERT_TRUE(test::wait_for_file(record, 30s)) << "the stand-in did not start";
  }
  void TearDown() override {
    running.end();
    SetEnvironmentVariableW(L"STAND_IN_RECORD", nullptr);
    SetEnvironmentVariableW(L"STAND_IN_LOCK", nullptr);
  }

  bool still_runs() {
    Result<std::optional<system::GameExit>> ended = running.try_wait();
    return ended && !ended->has_value();
  }

  test::TempDir dir;
  const fs::path exe = dir / "DunmarrowLauncher.exe";
  const fs::path backup = dir / "DunmarrowLauncher.exe.old";
  const fs::path downloaded = dir / "DunmarrowLauncher-v4.exe.0123456789abcdef.part";
  const fs::path record = dir / "record";
  const std::string original = test::read_file(STAND_IN_LAUNCHER);
  system::Successor running;
};

TEST_F(RunningLauncher, IsSwappedForTheNewFileAndItsBackupStaysUntilItEnds) {
  Result<fs::path> moved = selfupdate::replace_launcher(exe, downloaded);
  ASSERT_TRUE(moved) << moved.error().chain_text();
  EXPECT_EQ(*moved, backup);
  EXPECT_EQ(test::read_file(exe), "the new launcher");
  EXPECT_EQ(test::read_file(backup), original);
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_TRUE(still_runs());

  // The clean-up at a later start leaves the backup while it runs, every pass.
  EXPECT_EQ(selfupdate::clean_old_launchers(exe, {.passes = 3, .pause = 1ms}), 3);
  if (!fs::exists(backup)) GTEST_SKIP() << "Wine deleted the file of a running program, which Windows refuses";
  EXPECT_EQ(test::read_file(backup), original);

  // A further update while it still runs keeps this process's backup apart.
  test::write_file(downloaded, "a newer launcher");
  Result<fs::path> second = selfupdate::replace_launcher(exe, downloaded);
  ASSERT_TRUE(second) << second.error().chain_text();
  EXPECT_EQ(*second, dir / ("DunmarrowLauncher.exe.old-" + std::to_string(GetCurrentProcessId())));
  EXPECT_EQ(test::read_file(*second), "the new launcher");
  EXPECT_EQ(test::read_file(exe), "a newer launcher");

  // Once nothing runs them, one pass removes both.
  running.end();
  EXPECT_EQ(selfupdate::clean_old_launchers(exe, {.passes = 3, .pause = 1ms}), 1);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_EQ(test::read_file(exe), "a newer launcher");
}

// Rolled back, the old file goes back under its name while it still runs.
TEST_F(RunningLauncher, BackupGoesBackUnderItsNameWhileItRuns) {
  Result<fs::path> moved = selfupdate::replace_launcher(exe, downloaded);
  ASSERT_TRUE(moved) << moved.error().chain_text();
  ASSERT_TRUE(replace_file(*moved, exe));
  EXPECT_EQ(test::read_file(exe), original);
  EXPECT_FALSE(fs::exists(*moved));
  EXPECT_TRUE(still_runs());
}

}  // namespace
}  // namespace launcher
