// The instance lock: the console form's single attempt and the engine form's
// wait with its deadline, and a file system that cannot lock (NFS), played by
// a flock that fails as it does there.
#include "engine/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "engine/instance_lock_flock.h"
#include "support/temp_dir.h"

namespace launcher::engine {
namespace {

// Takes the lock on an install root in its two forms and checks who is refused, for how long and
// with which words. acquire_console_lock tries once; acquire_instance_lock tries again at an
// interval until a deadline or a stop flag, and creates the versions folder. A lock lasts as long
// as the object that holds it, so the tests release one by destroying or overwriting its holder.
// Each test has a temporary root of its own, and two holders in one process stand for two
// launchers.
TEST(InstanceLock, SecondAttemptFailsUntilTheFirstIsReleased) {
  test::TempDir root;
  // Wrapped in an optional so that the test can destroy the lock halfway through.
  std::optional<Result<InstanceLock>> first = acquire_console_lock(root.path());
  ASSERT_TRUE(first->has_value()) << first->error().chain_text();
  EXPECT_TRUE((*first)->held());

  // flock works per open file, so a second open in this process conflicts
  // exactly as another launcher would.
  Result<InstanceLock> second = acquire_console_lock(root.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "another Dunmarrow launcher is already updating; please wait and try again");
  // A busy lock is an expected answer, not a system failure, so no cause hangs below the message.
  EXPECT_EQ(second.error().cause(), nullptr);

  // Destroys the holder and thereby frees the lock. The file itself stays, as the last check
  // shows.
  first.reset();
  Result<InstanceLock> third = acquire_console_lock(root.path());
  ASSERT_TRUE(third.has_value()) << third.error().chain_text();
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "launcher.lock"));
}

TEST(InstanceLock, UnopenableLockFileIsTheSystemError) {
  test::TempDir root;
  // The console form does not create a missing root, so opening the lock file fails with "not
  // found".
  Result<InstanceLock> lock = acquire_console_lock(root / "missing-folder");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind(), ErrorKind::io);
  EXPECT_EQ(lock.error().io_category(), IoCategory::not_found);
}

TEST(InstanceLock, EngineFormGivesUpAtItsDeadlineOrWhenStopping) {
  test::TempDir root;
  Result<InstanceLock> holder = acquire_console_lock(root.path());
  ASSERT_TRUE(holder.has_value());
  const std::string busy =
      "Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.";

  std::atomic<bool> stop{false};
  const auto before = std::chrono::steady_clock::now();
  // With stop unset, only the deadline ends this call: an attempt about every 10 ms for 200 ms.
  Result<InstanceLock> waited =
      acquire_instance_lock(root.path(), std::chrono::milliseconds(200), std::chrono::milliseconds(10), stop);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().chain_text(), busy);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200)) << "it tried until its deadline";

  // Set before the call, so the hour's wait must be cut short. The player reads the same sentence
  // as after a time-out.
  stop = true;
  Result<InstanceLock> stopped =
      acquire_instance_lock(root.path(), std::chrono::hours(1), std::chrono::milliseconds(10), stop);
  ASSERT_FALSE(stopped.has_value()) << "a stopping engine does not wait its hour";
  EXPECT_EQ(stopped.error().chain_text(), busy);

  // Deleting the file does not break the lock: while the holder keeps it, a
  // launcher that finds no file and makes a new one is still refused.
  std::filesystem::remove(root / "launcher.lock");
  // Cleared again, so that the engine form's refusal below comes from the lock and not from the
  // stop flag.
  stop = false;
  Result<InstanceLock> console = acquire_console_lock(root.path());
  ASSERT_FALSE(console.has_value()) << "a new lock file beside the deleted one let a second launcher in";
  EXPECT_EQ(console.error().message(), "another Dunmarrow launcher is already updating; please wait and try again");
  Result<InstanceLock> engine =
      acquire_instance_lock(root.path(), std::chrono::milliseconds(50), std::chrono::milliseconds(10), stop);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().chain_text(), busy);

  // Overwriting the result with a failure destroys the lock inside it, which releases it.
  holder = fail("released");
  // A wait of zero still makes one attempt; otherwise even a free lock could not be taken here.
  Result<InstanceLock> taken =
      acquire_instance_lock(root.path(), std::chrono::milliseconds(0), std::chrono::milliseconds(10), stop);
  ASSERT_TRUE(taken.has_value()) << taken.error().chain_text();
  EXPECT_TRUE(taken->held());
  EXPECT_TRUE(std::filesystem::is_directory(root / "versions"));
}

TEST(InstanceLock, FileDeletedBeforeLockingIsOpenedAgain) {
  test::TempDir root;
  Result<InstanceLock> lock = InstanceLock::open(root.path());
  ASSERT_TRUE(lock.has_value());
  std::filesystem::remove(root / "launcher.lock");

  // The lock taken is the file the path names, not the nameless one opened before.
  Result<bool> acquired = lock->try_acquire();
  ASSERT_TRUE(acquired.has_value()) << acquired.error().chain_text();
  EXPECT_TRUE(*acquired);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "launcher.lock"));
  // A launcher that comes later and opens the file by its path is refused, so the reopened lock
  // really excludes others.
  Result<InstanceLock> other = acquire_console_lock(root.path());
  EXPECT_FALSE(other.has_value());
}

TEST(InstanceLock, EngineFormNamesTheFileItCannotOpen) {
  test::TempDir root;
  // A folder under the lock file's name cannot be opened for writing, whoever runs the test, which
  // gives a dependable open error.
  std::filesystem::create_directories(root / "launcher.lock");
  std::atomic<bool> stop{false};
  Result<InstanceLock> lock =
      acquire_instance_lock(root.path(), std::chrono::milliseconds(0), std::chrono::milliseconds(10), stop);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().chain_text(),
            "can't open " + (root / "launcher.lock").string() + ": Is a directory (os error 21)");

  test::TempDir other;
  // A plain file in place of the root makes creating the folders fail, before there is any lock
  // file to open.
  test::write_file(other / "root", "a file where the install root should be");
  Result<InstanceLock> no_root =
      acquire_instance_lock(other / "root", std::chrono::milliseconds(0), std::chrono::milliseconds(10), stop);
  ASSERT_FALSE(no_root.has_value());
  EXPECT_EQ(no_root.error().kind(), ErrorKind::io) << "the folder error comes unchanged";
}

// flock failing with a chosen error for folders, for files, or both, while it
// lives; 0 leaves that kind to the real flock.
class FailingFlock {
 public:
  FailingFlock(int folder_error, int file_error) {
    folder_error_ = folder_error;
    file_error_ = file_error;
    detail::flock_call = &call;
  }
  ~FailingFlock() { detail::flock_call = ::flock; }
  FailingFlock(const FailingFlock&) = delete;
  FailingFlock& operator=(const FailingFlock&) = delete;

 private:
  static int call(int fd, int operation) {
    struct stat st {};
    const int error = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? folder_error_ : file_error_;
    if (error == 0 || operation == LOCK_UN) return ::flock(fd, operation);
    errno = error;
    return -1;
  }
  static inline int folder_error_ = 0;
  static inline int file_error_ = 0;
};

// Where a folder cannot be locked (NFS answers EBADF), the lock file's own
// lock, checked against the name, keeps a second launcher out.
TEST(InstanceLock, FolderThatCannotBeLockedFallsBackToTheFileLock) {
  for (int error : {EBADF, ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    test::TempDir root;
    FailingFlock nfs(error, 0);
    std::optional<Result<InstanceLock>> first = acquire_console_lock(root.path());
    ASSERT_TRUE(first->has_value()) << first->error().chain_text();

    Result<InstanceLock> second = acquire_console_lock(root.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), CONSOLE_LOCK_BUSY);
    EXPECT_EQ(second.error().cause(), nullptr);
    std::atomic<bool> stop{false};
    Result<InstanceLock> engine =
        acquire_instance_lock(root.path(), std::chrono::milliseconds(30), std::chrono::milliseconds(10), stop);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().chain_text(), ENGINE_LOCK_BUSY);

    // The identity check still holds: a file deleted before locking is opened again.
    first.reset();
    Result<InstanceLock> reopening = InstanceLock::open(root.path());
    ASSERT_TRUE(reopening.has_value());
    std::filesystem::remove(root / "launcher.lock");
    Result<bool> acquired = reopening->try_acquire();
    ASSERT_TRUE(acquired.has_value()) << acquired.error().chain_text();
    EXPECT_TRUE(*acquired);
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "launcher.lock"));
    EXPECT_FALSE(acquire_console_lock(root.path()).has_value());
  }
}

// A lock that fails for any other reason says what failed and where, in
// both forms, and the engine does not wait out its deadline for it.
TEST(InstanceLock, LockThatFailsNamesTheFileAndTheSystemError) {
  struct Case {
    const char* what;
    int folder_error;
    int file_error;
    const char* system;
  };
  const Case cases[] = {
      {"the file cannot be locked", 0, EBADF, "Bad file descriptor (os error 9)"},
      {"the file system has no locks", 0, ENOLCK, "No locks available (os error 37)"},
      {"the folder fails otherwise", EIO, 0, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    FailingFlock failing(c.folder_error, c.file_error);
    const std::string expected = "can't lock " + (root / "launcher.lock").string() + ": " + c.system;

    Result<InstanceLock> console = acquire_console_lock(root.path());
    ASSERT_FALSE(console.has_value());
    EXPECT_EQ(console.error().chain_text(), expected);

    std::atomic<bool> stop{false};
    Result<InstanceLock> engine =
        acquire_instance_lock(root.path(), std::chrono::hours(1), std::chrono::milliseconds(10), stop);
    ASSERT_FALSE(engine.has_value()) << "an error is not waited out";
    EXPECT_EQ(engine.error().chain_text(), expected);
    ASSERT_NE(engine.error().find_kind(ErrorKind::io), nullptr);
  }
}

}  // namespace
}  // namespace launcher::engine
