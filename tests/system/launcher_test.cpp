// The launcher's own file and process: its install place, the running file,
// same-file checks and the detached start of a successor.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "support/scoped_env.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "system/system.h"

namespace launcher::system {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::wait_for_stand_in;
using test::wait_until;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Launcher, InstalledLauncherLivesInTheRoot) {
  EXPECT_EQ(installed_launcher("/games/dunmarrow"), fs::path("/games/dunmarrow/dunmarrow-launcher"));
}

TEST(Launcher, CurrentExecutableIsThisTestProgramResolved) {
  auto exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(*exe, fs::canonical(fs::read_symlink("/proc/self/exe")));
  // The /proc entry is a symbolic link, so this holds only if same_file follows links.
  EXPECT_TRUE(same_file(*exe, "/proc/self/exe"));
}

TEST(Launcher, MakeExecutableSetsReadAndRunForAllAndWriteForTheOwner) {
  TempDir dir;
  write_file(dir / "file", "x");
  ::chmod((dir / "file").c_str(), 0600);
  ASSERT_TRUE(make_executable(dir / "file"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "file").c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // would fail the comparison too. The file starts at 0600, which means the read and run bits for
  // others must come from the call.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  auto missing = make_executable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_category(), IoCategory::not_found);
}

TEST(Launcher, SameFileComparesTheFilesNotTheNames) {
  TempDir dir;
  write_file(dir / "a", "same bytes");
  write_file(dir / "b", "same bytes");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "a", dir / "link");
  // A hard link is a second name for the same inode and has no target to resolve. Comparing
  // resolved paths would call "a" and "hard" different files.
  fs::create_hard_link(dir / "a", dir / "hard");

  EXPECT_TRUE(same_file(dir / "a", dir / "a"));
  EXPECT_TRUE(same_file(dir / "a", dir / "sub" / ".." / "a"));
  EXPECT_TRUE(same_file(dir / "link", dir / "a"));
  EXPECT_TRUE(same_file(dir / "a", dir / "hard"));
  EXPECT_FALSE(same_file(dir / "a", dir / "b"));  // equal content is not the same file
  EXPECT_FALSE(same_file(dir / "a", dir / "missing"));
  // A file that does not exist is not the same as anything, not even when both paths are equal.
  EXPECT_FALSE(same_file(dir / "missing", dir / "missing"));
}

TEST(Launcher, StartDetachedRunsTheProgramInItsOwnSessionWithOnlyTheStandardStreams) {
  TempDir dir;
  fs::path record = dir / "record";
  ScopedEnv record_env("STAND_IN_RECORD", record.string());
  ScopedEnv mark("STAND_IN_MARK", "kept as it was");
  // A descriptor this process leaves open across exec must still not reach the successor.
  UniqueFd leaked(::open((dir.path()).c_str(), O_RDONLY));
  ASSERT_TRUE(leaked.valid());

  // The space and the empty string would be split or lost if the arguments went through an
  // unquoted shell command line.
  std::vector<std::string> args{"--install-dir", "/games/with space", "", "--after-self-update", "3"};
  Result<Successor> started = start_detached(STAND_IN_LAUNCHER, args);
  ASSERT_TRUE(started) << started.error().chain_text();
  const pid_t pid = started->pid();

  auto seen = wait_for_stand_in(record);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->pid, pid);
  // A session's id is the process id of its leader, so equal numbers mean the successor leads its
  // session.
  EXPECT_EQ(seen->sid, pid);  // it leads a session of its own
  EXPECT_NE(seen->sid, ::getsid(0));
  EXPECT_TRUE(seen->stdin_empty);
  EXPECT_EQ(seen->fds, "");
  EXPECT_EQ(seen->mark, "kept as it was");
  EXPECT_THAT(seen->args, ElementsAre("--install-dir", "/games/with space", "", "--after-self-update", "3"));
}

TEST(Launcher, StartDetachedReportsAProgramThatCannotRun) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  write_file(dir / "not-a-program", "just text, no interpreter line");
  ::chmod((dir / "not-a-program").c_str(), 0755);
  struct Case {
    fs::path program;
    std::string cause;
  };
  // Each program fails at exec for a different reason: no file, no execute permission, or an
  // executable file in no format the kernel knows. The last must be reported as it is, not retried
  // through a shell.
  const std::vector<Case> cases{
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "not-executable", "Permission denied (os error 13)"},
      {dir / "not-a-program", "Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    Result<Successor> started = start_detached(c.program, std::vector<std::string>{"--wait-for-lock"});
    ASSERT_FALSE(started);
    // The outer error names the program and its cause carries the system's text, so the two levels
    // are checked apart.
    EXPECT_EQ(started.error().message(), "starting " + c.program.string());
    ASSERT_NE(started.error().cause(), nullptr);
    EXPECT_EQ(started.error().cause()->message(), c.cause);
  }
}

TEST(Launcher, SuccessorIsWatchedUntilReleased) {
  TempDir dir;
  // A shell uses 127 for a command it cannot find. Here the script itself did start, so the code
  // must arrive as an ordinary exit and not as a failed start.
  write_file(dir / "ends", "#!/bin/sh\nexit 127\n");
  // With exec the sleep takes over the shell's process id, so ending that one process leaves no
  // sleep behind.
  write_file(dir / "stays", "#!/bin/sh\nexec sleep 600\n");
  for (const char* name : {"ends", "stays"}) ::chmod((dir / name).c_str(), 0755);

  Result<Successor> ends = start_detached(dir / "ends", {});
  ASSERT_TRUE(ends) << ends.error().chain_text();
  std::optional<GameExit> exit;
  // An empty optional means the script is still running, so the condition is polled. The exit is
  // kept outside the lambda because the assertion below needs it after the wait.
  ASSERT_TRUE(wait_until([&] {
    Result<std::optional<GameExit>> waited = ends->try_wait();
    if (waited && *waited) exit = **waited;
    return exit.has_value();
  }));
  EXPECT_EQ(exit->code, 127);

  Result<Successor> stays = start_detached(dir / "stays", {});
  ASSERT_TRUE(stays) << stays.error().chain_text();
  const pid_t pid = stays->pid();
  Result<std::optional<GameExit>> running = stays->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  stays->end();
  // Signal 0 delivers nothing and only looks the process up. A process that has ended but was not
  // waited for would still be found, so a failure here shows that it was reaped as well.
  EXPECT_NE(::kill(pid, 0), 0) << "ended and reaped";
  // Here the Result itself is an error, unlike the successful but empty answer for a running
  // process above.
  EXPECT_FALSE(stays->try_wait()) << "nothing left to watch";
}

TEST(Launcher, StartDetachedWithNoArguments) {
  TempDir dir;
  fs::path record = dir / "record";
  ScopedEnv record_env("STAND_IN_RECORD", record.string());
  ASSERT_TRUE(start_detached(STAND_IN_LAUNCHER, {}));
  auto seen = wait_for_stand_in(record);
  ASSERT_TRUE(seen.has_value());
  // The record lists arguments without the program name, so an empty list is expected.
  EXPECT_THAT(seen->args, IsEmpty());
}

}  // namespace
}  // namespace launcher::system
