// Some file systems (network and FUSE ones among them) cannot flush a folder
// and refuse with EINVAL: every place that flushes a folder goes on there,
// and the launcher says so once. Any other failure of a folder flush fails the
// operation, wherever it happens.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "install/layout.h"
#include "install/recording_reporter.h"
#include "install/release.h"
#include "support/archive_builder.h"
#include "support/log_capture.h"
#include "support/routed_server.h"
#include "support/temp_dir.h"

namespace {

// The error a folder flush fails with while a test asks for one; 0: none.
std::atomic<int> folder_flush_error{0};

}  // namespace

// Stands in for the C library's fsync in this test program, so a folder flush
// can fail as it would on such a file system. Files are always flushed.
extern "C" int fsync(int fd) {
  if (const int error = folder_flush_error.load(); error != 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = error;
      return -1;
    }
  }
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace launcher::install {
namespace {

namespace fs = std::filesystem;

// Folder flushes fail with `error` while it lives.
class FolderFlushesFail {
 public:
  explicit FolderFlushesFail(int error) { folder_flush_error = error; }
  ~FolderFlushesFail() { folder_flush_error = 0; }
  FolderFlushesFail(const FolderFlushesFail&) = delete;
  FolderFlushesFail& operator=(const FolderFlushesFail&) = delete;
};

struct Operation {
  std::string name;
  // Runs one operation that flushes folders, in a fresh install root.
  std::function<Status(const fs::path& root)> run;
};

std::vector<Operation> operations(const test::RoutedServer& server, const std::string& archive) {
  const manifest::BaseUrl base = *manifest::validate_base_url(server.url("/d/"));
  manifest::Manifest release;
  release.version = "2.0";
  release.platforms["linux"] = manifest::Artifact{"Dunmarrow-Linux.tar.gz", sha256_hex(archive), archive.size()};
  auto staged = [](const fs::path& root) {
    const fs::path contents = root / "versions/.staging-abc123/contents";
    test::write_file(contents / "Dunmarrow/Dunmarrow.exe", "new game");
    return contents;
  };
  return {
      {"install",
       [=](const fs::path& root) -> Status {
         test::RecordingReporter reporter;
         auto pointer = install_release(root, base, release, std::nullopt, reporter);
         if (!pointer) return fail(pointer.error());
         return {};
       }},
      {"repair over an existing copy",
       [=](const fs::path& root) -> Status {
         test::write_file(version_folder(root, "2.0") / "Dunmarrow/Dunmarrow.exe", "damaged");
         test::RecordingReporter reporter;
         return reinstall_release(root, base, release, reporter);
       }},
      {"place a new version", [=](const fs::path& root) { return place_version(root, staged(root), "2.0"); }},
      {"place over an old copy",
       [=](const fs::path& root) {
         test::write_file(version_folder(root, "2.0") / "Dunmarrow/Dunmarrow.exe", "old game");
         return place_version(root, staged(root), "2.0");
       }},
      {"remove a version",
       [](const fs::path& root) {
         test::write_file(version_folder(root, "1.0") / "Dunmarrow/Dunmarrow.exe", "old game");
         return remove_version_folder(root, "1.0");
       }},
      {"write the pointer",
       [](const fs::path& root) -> Status {
         test::write_file(version_folder(root, "1.0") / "Dunmarrow/Dunmarrow.exe", "game");
         auto pointer = write_pointer(root, "1.0", std::nullopt);
         if (!pointer) return fail(pointer.error());
         return {};
       }},
      {"write the settings",
       [](const fs::path& root) {
         fs::create_directories(root);
         return write_file_atomically(root / "launcher-settings.json", "{}");
       }},
  };
}

TEST(FolderFlush, RefusedByTheFileSystemIsLoggedOnceAndPassedOver) {
  test::TempDir dir;
  test::write_tar_gz(dir / "release.tar.gz",
                     {test::folder_entry("Dunmarrow/"), test::file_entry("Dunmarrow/Dunmarrow.exe", "game", 0755),
                      test::file_entry("Dunmarrow/data/a.pak", "aaa")});
  const std::string archive = test::read_file(dir / "release.tar.gz");
  test::RoutedServer server({{"/d/Dunmarrow-Linux.tar.gz", {200, archive}}}, false);
  test::LogCapture log("dunmarrow_launcher");
  FolderFlushesFail refused(EINVAL);
  for (const Operation& op : operations(server, archive)) {
    SCOPED_TRACE(op.name);
    const fs::path root = dir / fmt::format("root-{}", op.name);
    auto result = op.run(root);
    EXPECT_TRUE(result) << result.error().chain_text();
  }
  const auto warnings = log.messages(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].ends_with(" cannot be flushed to disk on this file system; going on without folder flushes"))
      << warnings[0];
}

TEST(FolderFlush, AnyOtherFailureFailsTheOperation) {
  test::TempDir dir;
  test::write_tar_gz(dir / "release.tar.gz",
                     {test::folder_entry("Dunmarrow/"), test::file_entry("Dunmarrow/Dunmarrow.exe", "game", 0755)});
  const std::string archive = test::read_file(dir / "release.tar.gz");
  test::RoutedServer server({{"/d/Dunmarrow-Linux.tar.gz", {200, archive}}}, false);
  FolderFlushesFail failing(EIO);
  for (const Operation& op : operations(server, archive)) {
    SCOPED_TRACE(op.name);
    auto result = op.run(dir / fmt::format("root-{}", op.name));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain_text(), Error::from_errno(EIO).chain_text());
  }
}

}  // namespace
}  // namespace launcher::install
