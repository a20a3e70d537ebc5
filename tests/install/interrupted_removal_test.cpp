// Removal cut short, by a crash at any point of an uninstall or a clean-up or
// by a folder that cannot be deleted, never leaves a version that passes for
// installed while files are missing from it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "core/unique_fd.h"
#include "install/layout.h"
#include "install/recording_reporter.h"
#include "install/verify.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFilesPerVersion = 120;

// A version as an install leaves it: its files and their file list. The names
// differ between versions, so a listing orders each folder differently, and
// the game executable is written half-way, so whichever order the file system
// lists in, some files come before it.
void install_version(const fs::path& root, const std::string& version) {
  FileList list;
  auto add = [&](const std::string& path, const std::string& data) {
    test::write_file(version_folder(root, version) / path, data);
    list.files.push_back({path, data.size(), sha256_hex(data)});
  };
  for (std::size_t i = 0; i < kFilesPerVersion; ++i) {
    if (i == kFilesPerVersion / 2) add("Dunmarrow/Dunmarrow.exe", "game " + version);
    add(fmt::format("Dunmarrow/{}-{}.dat", version, i), fmt::format("data {} {}", version, i));
  }
  test::write_file(version_folder(root, version) / FILE_LIST_NAME, file_list_text(list));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every folder under a version's name that passes for installed is whole.
void expect_no_half_version(const fs::path& root, const std::string& when) {
  for (const std::string& name : names_in(root / "versions")) {
    if (!is_usable_version(root, name)) continue;
    test::RecordingReporter reporter;
    auto report = verify_version(root, name, reporter);
    ASSERT_TRUE(report) << when << ": " << report.error().chain_text();
    EXPECT_FALSE(report->no_file_list) << when << ": " << name << " lost its file list";
    EXPECT_TRUE(report->problems.empty())
        << when << ": " << name << " passes for installed but " << report->problems.front();
  }
}

// Runs `removal` in a child process and kills it once `deletions` entries
// have gone from the watched folders. The count is read a little late, so
// the child may delete a few more; what matters is that the kill lands at
// many different points.
void kill_after_deletions(const std::vector<fs::path>& watched, std::size_t deletions,
                          const std::function<void()>& removal) {
  UniqueFd events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(events.valid());
  for (const fs::path& folder : watched) {
    ASSERT_GE(::inotify_add_watch(events.get(), folder.c_str(), IN_DELETE), 0) << folder;
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    removal();
    ::_exit(0);
  }
  std::size_t seen = 0;
  alignas(inotify_event) char buffer[65536];
  int status = 0;
  while (seen < deletions && ::waitpid(pid, &status, WNOHANG) == 0) {
    pollfd p{events.get(), POLLIN, 0};
    ::poll(&p, 1, 100);
    for (;;) {
      const ssize_t n = ::read(events.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_DELETE) != 0) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// The folders whose entries a removal of these versions deletes.
std::vector<fs::path> folders_of(const fs::path& root, const std::vector<std::string>& versions) {
  std::vector<fs::path> out{root / "versions"};
  for (const std::string& v : versions) {
    out.push_back(version_folder(root, v));
    out.push_back(version_folder(root, v) / "Dunmarrow");
  }
  return out;
}

// Deletions a whole removal of `count` versions makes in those folders.
std::size_t deletions_for(std::size_t count) { return count * (kFilesPerVersion + 3) + 1; }

TEST(InterruptedRemoval, UninstallKilledAtAnyPointLeavesNoHalfVersion) {
  const std::vector<std::string> versions{"1.0", "1.1", "2.0"};
  constexpr std::size_t kRuns = 12;
  const std::size_t total = deletions_for(versions.size());
  for (std::size_t run = 0; run < kRuns; ++run) {
    const std::string when = fmt::format("run {}", run);
    test::TempDir dir;
    const fs::path root = dir / "root";
    for (const std::string& v : versions) install_version(root, v);
    test::write_file(root / "current", "{\"current\":\"2.0\",\"previous\":\"1.1\"}\n");
    kill_after_deletions(folders_of(root, versions), 1 + run * total / kRuns, [&] { (void)remove_game_files(root); });
    expect_no_half_version(root, when);

    // The next uninstall finishes the job, leftovers included.
    ASSERT_TRUE(remove_game_files(root)) << when;
    EXPECT_TRUE(names_in(root / "versions").empty()) << when;
  }
}

TEST(InterruptedRemoval, CleanUpKilledAtAnyPointLeavesNoHalfVersion) {
  const std::vector<std::string> old{"0.9", "1.0", "1.1"};
  const Pointer pointer{"2.0", "1.2"};
  constexpr std::size_t kRuns = 12;
  const std::size_t total = deletions_for(old.size());
  for (std::size_t run = 0; run < kRuns; ++run) {
    const std::string when = fmt::format("run {}", run);
    test::TempDir dir;
    const fs::path root = dir / "root";
    for (const std::string& v : old) install_version(root, v);
    install_version(root, "1.2");
    install_version(root, "2.0");
    kill_after_deletions(folders_of(root, old), 1 + run * total / kRuns,
                         [&] { (void)prune_versions(root, pointer, {}); });
    expect_no_half_version(root, when);

    // A later manifest naming an old version again finds it whole or not at all.
    for (const std::string& v : old) {
      EXPECT_EQ(is_usable_version(root, v), fs::exists(version_folder(root, v) / FILE_LIST_NAME)) << when << " " << v;
    }
    ASSERT_TRUE(prune_versions(root, pointer, {})) << when;
    EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.2", "2.0"})) << when;
  }
}

// Makes a folder's entries undeletable until it goes: read-only for an
// ordinary user, immutable for root, who ignores permissions. The folder is
// held open, so it is found again after being moved.
class Undeletable {
 public:
  explicit Undeletable(const fs::path& folder)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root_(::geteuid() == 0) {
    if (!folder_.valid()) return;
    if (!root_) {
      done_ = ::fchmod(folder_.get(), 0555) == 0;
    } else if (int flags = 0; ::ioctl(folder_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      done_ = ::ioctl(folder_.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~Undeletable() {
    if (!done_) return;
    if (!root_) {
      ::fchmod(folder_.get(), 0755);
    } else if (int flags = 0; ::ioctl(folder_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(folder_.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool done() const { return done_; }

 private:
  UniqueFd folder_;
  bool root_;
  bool done_ = false;
};

TEST(InterruptedRemoval, UndeletableFolderLeavesNothingUnderAVersionName) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  for (const char* v : {"1.0", "1.1"}) {
    install_version(root, v);
    test::write_file(version_folder(root, v) / "Dunmarrow/saves/slot1.dat", "kept");
  }
  test::write_file(root / "downloads/Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "x");
  std::string uninstall_error;
  {
    Undeletable saves(version_folder(root, "1.0") / "Dunmarrow/saves");
    if (!saves.done()) GTEST_SKIP() << "this file system cannot make a folder undeletable";
    auto result = remove_game_files(root);
    ASSERT_FALSE(result);
    uninstall_error = result.error().message();
    // The clean-up cannot finish it either, and says so.
    ASSERT_TRUE(prune_versions(root, Pointer{}, {}));
  }
  EXPECT_EQ(uninstall_error, "removing " + (root / "versions").string());
  EXPECT_FALSE(fs::exists(root / "downloads"));
  const std::vector<std::string> left = names_in(root / "versions");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".staging-removed-1.0-")) << left[0];
  EXPECT_FALSE(is_usable_version(root, "1.0"));

  // Once it can be deleted, the next clean-up removes it.
  ASSERT_TRUE(prune_versions(root, Pointer{}, {}));
  EXPECT_TRUE(names_in(root / "versions").empty());
}

}  // namespace
}  // namespace launcher::install
