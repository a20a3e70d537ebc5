// End to end: the real launcher in --headless mode installing onto a small
// file system of its own, a tmpfs mounted in a private mount namespace
// (`unshare -rm`, which needs no privileges where user namespaces are
// allowed), once too small for the release and once large enough. The release
// is made by the real release tool and served on loopback.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/size_text.h"
#include "support/child_process.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;

// Mounts a tmpfs of $1 bytes on $2, runs the rest of the arguments there and
// prints the space left on the tmpfs afterwards ("AVAILABLE_BLOCKS BLOCK_SIZE")
// on standard output. Exits with the program's code; 90 when the mount failed.
constexpr std::string_view SMALL_DISK_SCRIPT = R"(
mount -t tmpfs -o size="$1" tmpfs "$2" || exit 90
disk="$2"
shift 2
"$@"
code=$?
stat -f -c '%a %S' "$disk"
exit $code
)";

bool private_mounts_work() {
  test::ChildResult probe = test::run_child("/usr/bin/unshare", {"unshare", "-rm", "true"});
  return probe.exit && probe.exit->code == 0;
}

struct SmallDiskRun {
  int exit_code = -1;
  std::string err;
  std::uint64_t free_after = 0;  // bytes left on the small disk when the launcher had ended
};

class DiskRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_mounts_work()) GTEST_SKIP() << "unshare -rm cannot make a private mount namespace here";
    publish("1.1");
  }

  // Publishes `version` of the sample game and serves the release folder.
  void publish(const std::string& version) {
    const fs::path game = tmp_ / "game";
    fs::create_directories(game);
    fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
    test::write_file(game / "version.txt", version);
    const fs::path www = tmp_ / "www";
    test::ChildResult made = test::run_child(
        MAKE_RELEASE, {MAKE_RELEASE, "--game", game.string(), "--version", version, "--out", www.string()});
    ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
    for (const auto& entry : fs::directory_iterator(www)) {
      server_.put("/downloads/" + entry.path().filename().string(), test::read_file(entry.path()));
    }
    const nlohmann::json manifest = nlohmann::json::parse(test::read_file(www / "manifest.json"));
    const nlohmann::json& entry = manifest["platforms"]["linux"];
    archive_size_ = entry["size"].get<std::uint64_t>();
    ASSERT_TRUE(entry.contains("unpacked_size")) << manifest.dump();
    unpacked_size_ = entry["unpacked_size"].get<std::uint64_t>();
  }

  // The launcher installing into `install_dir`, with a tmpfs of `bytes` on `disk`.
  SmallDiskRun run_on_small_disk(std::uint64_t bytes, const fs::path& disk, const fs::path& install_dir) {
    fs::create_directories(disk);
    std::vector<std::string> args{"unshare", "-rm", "sh", "-c", std::string(SMALL_DISK_SCRIPT), "sh",
                                  std::to_string(bytes), disk.string(),
                                  // The game the run starts ends at once.
                                  DUNMARROW_LAUNCHER, "--headless", "--install-dir", install_dir.string(),
                                  "--base-url", server_.base_url(), "--", "--sample-lifetime-ms=0"};
    test::ChildResult run = test::run_child(
        "/usr/bin/unshare", args,
        test::ChildOptions{.env = test::environment_with({{"DUNMARROW_INSTALL_DIR", std::nullopt},
                                                          {"DUNMARROW_DOWNLOAD_URL", std::nullopt}}),
                           .fd3 = {}});
    EXPECT_TRUE(run.exit) << "the launcher did not end";
    SmallDiskRun result;
    result.exit_code = run.exit ? run.exit->code : -1;
    result.err = run.err;
    std::uint64_t blocks = 0, block_size = 0;
    const auto space = run.out.find(' ');
    if (space != std::string::npos) {
      std::from_chars(run.out.data(), run.out.data() + space, blocks);
      std::from_chars(run.out.data() + space + 1, run.out.data() + run.out.size(), block_size);
    }
    result.free_after = blocks * block_size;
    return result;
  }

  std::uint64_t need() const { return archive_size_ + unpacked_size_; }

  test::TempDir tmp_;
  test::ReleaseServer server_;
  std::uint64_t archive_size_ = 0;
  std::uint64_t unpacked_size_ = 0;
};

// The refusal names the version, the need, the mount point of the disk the
// folder is really on and what that disk had free when it was checked (no
// more than its size, no less than what was left at the end).
void expect_refusal(const SmallDiskRun& run, std::uint64_t need, const fs::path& mount_point, std::uint64_t size) {
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::regex sentence(
      "Dunmarrow launcher: DunMarrow 1\\.1 needs (.+) free on (.+); (.+) is free\\. Free some space or choose another "
      "install folder\\.\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.err, found, sentence)) << run.err;
  EXPECT_EQ(found[1].str(), format_size(need));
  EXPECT_EQ(found[2].str(), fs::canonical(mount_point).string());
  ASSERT_GT(run.free_after, 0u);
  bool free_matches = false;
  for (std::uint64_t free = run.free_after; free <= size; free += 4096) free_matches |= found[3].str() == format_size(free);
  EXPECT_TRUE(free_matches) << found[3].str() << " is not between " << format_size(run.free_after) << " and "
                            << format_size(size);
}

TEST_F(DiskRoom, TooSmallADiskIsRefusedBeforeAnythingIsDownloaded) {
  const std::uint64_t size = 64 * 1024;
  ASSERT_LT(size, need());
  const SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "disk" / "root");
  expect_refusal(run, need(), tmp_ / "disk", size);
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 0u) << "the archive was asked for";
  EXPECT_EQ(server_.count("/downloads/manifest.json"), 1u);
}

TEST_F(DiskRoom, TheDiskJudgedIsTheOneALinkedFolderIsOn) {
  // The install folder is reached through a link on the big disk; the small
  // disk it leads to is the one that fills.
  const std::uint64_t size = 64 * 1024;
  fs::create_directories(tmp_ / "disk");
  fs::create_directory_symlink(tmp_ / "disk", tmp_ / "games");
  const SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "games" / "DunMarrow");
  expect_refusal(run, need(), tmp_ / "disk", size);
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 0u);
}

TEST_F(DiskRoom, ADiskWithRoomForTheDownloadAndTheFilesInstalls) {
  // Room for the need and the launcher's own small files (its log, lock and
  // file list), nothing like twice the need.
  const std::uint64_t size = (need() + 256 * 1024 + 4095) / 4096 * 4096;
  const SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "disk" / "root");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("Dunmarrow 1.1 is ready."), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("needs"), std::string::npos) << run.err;
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 1u);
}

}  // namespace
}  // namespace launcher::headless
