// The room an install needs on the install root's drive, and the drive's
// free space and name as the system reports them. The end-to-end cases on a
// small disk of their own are in the headless tests.
#include "install/room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>

#include "core/size_text.h"
#include "download/download.h"
#include "install/disk_space.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

namespace fs = std::filesystem;

// Fills in only what the room calculation reads: an artifact for the platform the test runs on,
// with the given size. No unpacked size is set, so a test that wants one adds it, and one that
// does not gets the older kind of manifest.
manifest::Manifest release(std::uint64_t archive_size) {
  manifest::Manifest m;
  m.version = "1.1";
  m.platforms[std::string(manifest::CURRENT_PLATFORM)] = manifest::Artifact{
      std::string(manifest::archive_file_name(manifest::CURRENT_PLATFORM).value()), std::string(64, 'a'), archive_size};
  return m;
}

TEST(ArchiveInstallNeed, TheDownloadStillToComeAndTheUnpackedFiles) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> unpacked;  // from the manifest
    std::optional<std::uint64_t> partial;   // bytes of a partial download already there
    std::uint64_t need;
  };
  // The archive is always 1000 bytes. With 400 of them there, 600 are still to come, so the need
  // is 5600; with 1500 there the partial file counts for nothing and the need is 6000. Without an
  // unpacked size the archive's own size is used twice, giving 2000.
  const Case cases[] = {
      {"nothing downloaded yet", 5000, std::nullopt, 1000 + 5000},
      {"a partial download is resumed, its bytes are there", 5000, 400, 600 + 5000},
      {"a whole download waits to be unpacked", 5000, 1000, 5000},
      {"a partial file longer than the archive is downloaded again", 5000, 1500, 1000 + 5000},
      {"an older manifest: the files taken to be as large as the archive", std::nullopt, std::nullopt, 1000 + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    manifest::Manifest m = release(1000);
    // The manifest has a single platform, so begin() is the artifact made above. The reference
    // stays valid below because only the separate map of unpacked sizes is changed.
    const manifest::Artifact& archive = m.platforms.begin()->second;
    if (c.unpacked) m.unpacked_sizes[std::string(manifest::CURRENT_PLATFORM)] = *c.unpacked;
    if (c.partial) test::write_file(download::partial_path(root / "downloads", archive), std::string(*c.partial, 'x'));
    EXPECT_EQ(archive_install_need(root.path(), m, archive), c.need);
  }
}

// The mount point df names for `path` (which must exist).
std::string df_mount_point(const fs::path& path) {
  test::ChildResult df = test::run_child("/usr/bin/df", {"df", "--output=target", path.string()});
  EXPECT_TRUE(df.exit && df.exit->code == 0) << df.err;
  // df prints a heading first and the mount point on the second line. Taking all of that line
  // keeps a mount point with spaces whole. If there is no line break, npos + 1 wraps to 0 and the
  // whole output is used.
  const std::size_t line = df.out.find('\n');
  std::string target = df.out.substr(line + 1);
  while (!target.empty() && target.back() == '\n') target.pop_back();
  return target;
}

TEST(DiskSpace, NamesTheMountPointTheFolderIsReallyOn) {
  test::TempDir tmp;
  ASSERT_TRUE(fs::is_directory("/dev/shm")) << "the shared-memory file system is missing";
  fs::create_directory_symlink("/dev/shm", tmp / "link");
  struct Case {
    const char* name;
    fs::path path;
    fs::path judged;  // the existing folder whose drive counts
  };
  // df needs a path that exists, so `judged` gives the folder to ask it about, while disk_space
  // gets the path as a player might choose it. In the last case the link must be followed before
  // the missing folders are judged, or the answer would be the temporary folder's drive.
  const Case cases[] = {
      {"an existing folder", tmp.path(), tmp.path()},
      {"a folder not made yet is judged by its parent", tmp / "not" / "yet", tmp.path()},
      {"a link to another file system", tmp / "link", "/dev/shm"},
      {"a folder to be made behind a link", tmp / "link" / "dunmarrow-room-test" / "root", "/dev/shm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto space = disk_space(c.path);
    ASSERT_TRUE(space.has_value()) << space.error().chain_text();
    EXPECT_EQ(space->place, df_mount_point(c.judged));
  }
  EXPECT_FALSE(fs::exists(tmp / "not")) << "looking made a folder";
}

TEST(CheckRoom, RefusesWithThePlayersSentenceOnlyWhenShort) {
  test::TempDir root;
  EXPECT_TRUE(check_room(root.path(), "1.1", 0).has_value());
  // No drive has this much free, so the refusal does not depend on the machine, just as a need of
  // 0 above passes on any drive.
  const std::uint64_t too_much = std::numeric_limits<std::uint64_t>::max();
  Status refused = check_room(root.path(), "1.1", too_much);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::no_room);
  // The groups catch the need, the place and the free space. The last is matched but not compared,
  // since free space can change between the check and the test.
  const std::regex sentence(
      "Dunmarrow 1\\.1 needs (.+) free on (.+); (.+) is free\\. Free some space or choose "
      "another install folder\\.");
  std::smatch found;
  // The match results point into this string, so it needs a name and must outlive them.
  const std::string text = refused.error().message();
  ASSERT_TRUE(std::regex_match(text, found, sentence)) << text;
  EXPECT_EQ(found[1].str(), format_size(too_much));
  EXPECT_EQ(found[2].str(), df_mount_point(root.path()));
}

TEST(NoRoomSentence, FiguresInThePlayersUnits) {
  // Units are steps of 1024: 3435973837 / 1024^3 is 3.20 and 117339823 / 1024^2 is 111.9. GB has
  // two decimals, MB one and KB none, so 1536 bytes, or 1.5 KB, reads as 2 KB.
  EXPECT_EQ(no_room_sentence("1.1", 3435973837, 1181116006, "/home"),
            "Dunmarrow 1.1 needs 3.20 GB free on /home; 1.10 GB is free. Free some space or choose another install "
            "folder.");
  EXPECT_EQ(no_room_sentence("0.13.0", 117339823, 1536, "D:"),
            "Dunmarrow 0.13.0 needs 111.9 MB free on D:; 2 KB is free. Free some space or choose another install "
            "folder.");
}

}  // namespace
}  // namespace launcher::install
