// End to end: the real launcher in --headless mode installing onto a small
// file system of its own (support/small_disk.h), once too small for the
// release and once large enough. The release is made by the real release
// tool and served on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/release_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;

class DiskRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::private_mounts_work()) GTEST_SKIP() << "unshare -rm cannot make a private mount namespace here";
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
  test::SmallDiskRun run_on_small_disk(std::uint64_t bytes, const fs::path& disk, const fs::path& install_dir) {
    fs::create_directories(disk);
    test::SmallDiskRun run = test::run_on_small_disk(
        bytes, disk,
        // The game the run starts ends at once.
        {DUNMARROW_LAUNCHER, "--headless", "--install-dir", install_dir.string(), "--base-url", server_.base_url(),
         "--", "--sample-lifetime-ms=0"},
        test::ChildOptions{.env = test::environment_with(
                               {{"DUNMARROW_INSTALL_DIR", std::nullopt}, {"DUNMARROW_DOWNLOAD_URL", std::nullopt}}),
                           .fd3 = {}});
    EXPECT_TRUE(run.exit) << "the launcher did not end";
    return run;
  }

  std::uint64_t need() const { return archive_size_ + unpacked_size_; }

  test::TempDir tmp_;
  test::ReleaseServer server_;
  std::uint64_t archive_size_ = 0;
  std::uint64_t unpacked_size_ = 0;
};

TEST_F(DiskRoom, TooSmallADiskIsRefusedBeforeAnythingIsDownloaded) {
  const std::uint64_t size = 64 * 1024;
  ASSERT_LT(size, need());
  const test::SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "disk" / "root");
  // The place is the mount point of the disk the folder is really on.
  test::expect_no_room(run, "1.1", need(), fs::canonical(tmp_ / "disk").string(), size);
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 0u) << "the archive was asked for";
  EXPECT_EQ(server_.count("/downloads/manifest.json"), 1u);
}

TEST_F(DiskRoom, TheDiskJudgedIsTheOneALinkedFolderIsOn) {
  // The install folder is reached through a link on the big disk; the small
  // disk it leads to is the one that fills.
  const std::uint64_t size = 64 * 1024;
  fs::create_directories(tmp_ / "disk");
  fs::create_directory_symlink(tmp_ / "disk", tmp_ / "games");
  const test::SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "games" / "DunMarrow");
  // The place is the mount point of the disk the folder is really on.
  test::expect_no_room(run, "1.1", need(), fs::canonical(tmp_ / "disk").string(), size);
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 0u);
}

TEST_F(DiskRoom, ADiskWithRoomForTheDownloadAndTheFilesInstalls) {
  // Room for the need and the launcher's own small files (its log, lock and
  // file list), nothing like twice the need.
  const std::uint64_t size = (need() + 256 * 1024 + 4095) / 4096 * 4096;
  const test::SmallDiskRun run = run_on_small_disk(size, tmp_ / "disk", tmp_ / "disk" / "root");
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 0) << run.err;
  EXPECT_NE(run.err.find("Dunmarrow 1.1 is ready."), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("needs"), std::string::npos) << run.err;
  EXPECT_EQ(server_.count("/downloads/Dunmarrow-Linux.tar.gz"), 1u);
}

}  // namespace
}  // namespace launcher::headless
