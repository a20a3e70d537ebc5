// Renames, replaces and deletes while another program has the file open for a
// moment without delete sharing, as antivirus, the search indexer and error
// reporting do with new files: a short hold is waited out, a long one gives
// the system's error and leaves source and target as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "install/files.h"
#include "support/temp_dir.h"
#include "system/system.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens `path` the way a scanner does, shared for reading and writing (and
// for delete when `sharing` says so), and lets go of it after `hold` on a
// thread of its own.
class Scanner {
 public:
  Scanner(const fs::path& path, std::chrono::milliseconds hold, DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE)
      : handle_(
            CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    releaser_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      CloseHandle(handle_);
    });
  }
  ~Scanner() {
    if (releaser_.joinable()) releaser_.join();
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  bool holding() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
  std::thread releaser_;
};

// A staging folder as an installation leaves it: a file to move, a file it
// replaces, and a game file inside a folder.
struct Staging {
  test::TempDir root;
  fs::path folder = root / "versions" / ".staging-Ab12Cd";
  fs::path file = folder / "contents" / "files.json";
  fs::path target = folder / "current";
  fs::path moved = folder / "moved.json";

  Staging() {
    test::write_file(file, "new");
    test::write_file(target, "old");
    test::write_file(folder / "contents" / "Dunmarrow" / "Dunmarrow.exe", "game");
  }
};

struct Operation {
  const char* name;
  fs::path Staging::*held;  // the file the scanner has open
  std::function<Status(const Staging&)> run;
  // What must still be there, unchanged, after a failure.
  std::function<void(const Staging&)> check_unchanged;
};

void expect_file(const fs::path& path, const std::string& contents) {
  EXPECT_TRUE(fs::is_regular_file(path)) << path.string();
  EXPECT_EQ(test::read_file(path), contents) << path.string();
}

std::vector<Operation> operations() {
  auto source_and_target_as_before = [](const Staging& s) {
    expect_file(s.file, "new");
    expect_file(s.target, "old");
    EXPECT_FALSE(fs::exists(s.moved));
  };
  auto rename_over = [](const Staging& s) { return install::rename_path(s.file, s.target); };
  auto replace = [](const Staging& s) { return replace_file(s.file, s.target); };
  return {
      {"rename", &Staging::file, [](const Staging& s) { return install::rename_path(s.file, s.moved); },
       source_and_target_as_before},
      {"rename over a file", &Staging::file, rename_over, source_and_target_as_before},
      {"rename over a held file", &Staging::target, rename_over, source_and_target_as_before},
      {"replace", &Staging::file, replace, source_and_target_as_before},
      {"replace a held file", &Staging::target, replace, source_and_target_as_before},
      {"set aside", &Staging::file,
       [](const Staging& s) -> Status {
         Result<bool> linked = system::set_running_aside(s.file, s.moved);
         if (!linked) return fail(linked.error());
         return {};
       },
       source_and_target_as_before},
      {"delete", &Staging::file, [](const Staging& s) { return install::remove_file(s.file); },
       source_and_target_as_before},
      {"delete the folder", &Staging::file, [](const Staging& s) { return install::remove_tree(s.folder); },
       [](const Staging& s) { expect_file(s.file, "new"); }},
  };
}

TEST(HeldFile, AShortHoldIsWaitedOut) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    Staging staging;
    Status done;
    {
      Scanner scanner(staging.*op.held, 300ms);
      ASSERT_TRUE(scanner.holding()) << GetLastError();
      done = op.run(staging);
    }
    EXPECT_TRUE(done) << done.error().chain_text();
    if (done) {
      EXPECT_FALSE(fs::exists(staging.file));
    }
  }
}

// A file deleted while another program has it open with delete sharing (the
// search indexer opens files so) keeps its name until that program closes
// it, before Windows 10 1903 and under Wine, so the folder that held it is
// not empty yet.
TEST(HeldFile, AFolderWaitsForTheNameOfAFileDeletedWhileOpen) {
  Staging staging;
  Status done;
  {
    Scanner indexer(staging.file, 300ms, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(indexer.holding()) << GetLastError();
    done = install::remove_tree(staging.folder);
  }
  ASSERT_TRUE(done) << done.error().chain_text();
  EXPECT_FALSE(fs::exists(staging.folder));
}

TEST(HeldFile, ALongHoldIsTheSystemsErrorAndNothingMoves) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    Staging staging;
    Scanner scanner(staging.*op.held, 5s);
    ASSERT_TRUE(scanner.holding()) << GetLastError();
    Status done = op.run(staging);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::io) << done.error().chain_text();
    EXPECT_EQ(done.error().io_category(), IoCategory::permission_denied) << done.error().chain_text();
    op.check_unchanged(staging);
  }
}

}  // namespace
}  // namespace launcher
