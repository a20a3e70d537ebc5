// A repair of a version that shares files with another one (linked or cloned): it
// stages the whole version again and swaps the folder, so the other version's
// files, the shared one included, stay as they were.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/hex.h"
#include "core/sha256.h"
#include "delta/publish.h"
#include "delta/shared_storage.h"
#include "delta/store_fixture.h"
#include "delta/update.h"
#include "install/layout.h"
#include "manifest/endpoints.h"
#include "install/recording_reporter.h"
#include "install/release.h"
#include "install/verify.h"
#include "support/archive_builder.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace launcher::delta {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // path under the game folder's parent -> bytes

Tree first_tree() {
  Tree tree{{"Dunmarrow/Dunmarrow.exe", "game v1"}, {"Dunmarrow/data/world.pak", test::random_text(1 << 20, 1)}};
  for (int i = 0; i < 3; ++i) tree["Dunmarrow/data/small" + std::to_string(i) + ".bin"] = test::random_text(9000, 10 + i);
  return tree;
}

Tree second_tree() {
  Tree tree = first_tree();
  tree["Dunmarrow/data/small1.bin"] = test::random_text(9100, 4);
  tree["Dunmarrow/data/world.pak"].insert(1 << 19, test::random_text(64 << 10, 2));
  return tree;
}

std::map<std::string, std::string> digests(const fs::path& version) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : test::read_tree(version / "Dunmarrow")) files["Dunmarrow/" + path] = sha256_hex(bytes);
  return files;
}

std::map<std::string, std::string> digests(const Tree& tree) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : tree) files[path] = sha256_hex(bytes);
  return files;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Overwrites one byte of the file where it is, as a game writing into its own file would.
void damage_in_place(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(100);
  file.put('!');
}

// Releases 1.0 and 2.0 with their archives and one chunk store, on a loopback server.
struct Releases {
  launcher::test::TempDir dir;
  launcher::test::ReleaseServer server;
  fs::path root = dir / "root";

  manifest::BaseUrl base() const { return *manifest::validate_base_url(server.base_url()); }

  manifest::Manifest publish_release(const std::string& version, const Tree& tree) {
    const fs::path source = dir / ("tree-" + version);
    std::vector<launcher::test::ArchiveEntry> entries{launcher::test::folder_entry("Dunmarrow/"),
                                                      launcher::test::folder_entry("Dunmarrow/data/")};
    for (const auto& [path, bytes] : tree) {
      test::put_file(source / path, bytes, path.ends_with(".exe"));
      entries.push_back(launcher::test::file_entry(path, bytes, path.ends_with(".exe") ? 0755 : 0644));
    }
    auto published = publish(source, dir / "store");
    EXPECT_TRUE(published) << published.error().chain_text();
    for (const auto& entry : fs::recursive_directory_iterator(dir / "store")) {
      if (entry.is_regular_file()) {
        server.put("/downloads/chunks/" + entry.path().lexically_relative(dir / "store").generic_string(),
                   launcher::test::read_file(entry.path()));
      }
    }
    const fs::path archive = dir / ("archive-" + version + ".tar.gz");
    launcher::test::write_tar_gz(archive, entries);
    const std::string body = launcher::test::read_file(archive);
    server.put("/downloads/Dunmarrow-Linux.tar.gz", body);
    manifest::Manifest release;
    release.version = version;
    release.platforms["linux"] = manifest::Artifact{"Dunmarrow-Linux.tar.gz", sha256_hex(body), body.size()};
    release.indexes["linux"] = manifest::DocumentDigest{digest_hex(published->root), published->root_size};
    return release;
  }
};

TEST(RepairOfVersionsSharingFiles, RepairingOneVersionLeavesTheOtherVersionsFilesAsTheyWere) {
  struct Case {
    const char* name;
    const char* damaged;  // in 2.0
    bool shared;          // with 1.0, by a link
  };
  const Case cases[] = {
      {"a file of its own", "Dunmarrow/data/small1.bin", false},
      // The game wrote into a file both versions share: where they share it by
      // a link both see that (a clone keeps its own copy), and repairing 2.0
      // gives 2.0 a file of its own without touching 1.0's.
      {"the file both versions share", "Dunmarrow/data/small0.bin", true},
  };
  install::TransferOptions options;
  options.chunks = chunk_updates();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Releases r;
    launcher::test::RecordingReporter reporter;
    const manifest::Manifest one = r.publish_release("1.0", first_tree());
    ASSERT_TRUE(install::install_release(r.root, r.base(), one, std::nullopt, reporter, options));
    const manifest::Manifest two = r.publish_release("2.0", second_tree());
    ASSERT_TRUE(install::install_release(r.root, r.base(), two, "1.0", reporter, options));
    const fs::path v1 = install::version_folder(r.root, "1.0"), v2 = install::version_folder(r.root, "2.0");
    ASSERT_EQ(test::shares_storage(v1 / c.damaged, v2 / c.damaged), c.shared);
    ASSERT_TRUE(test::shares_storage(v1 / "Dunmarrow/data/small2.bin", v2 / "Dunmarrow/data/small2.bin"));
    const bool linked = fs::equivalent(v1 / c.damaged, v2 / c.damaged);

    damage_in_place(v2 / c.damaged);
    const auto before = digests(v1);
    EXPECT_EQ(before != digests(first_tree()), linked);
    std::map<std::string, ino_t> inodes;
    for (const auto& [path, digest] : before) inodes[path] = inode_of(v1 / path);

    ASSERT_TRUE(install::reinstall_release(r.root, r.base(), two, reporter, options));
    auto report = install::verify_version(r.root, "2.0", reporter);
    ASSERT_TRUE(report) << report.error().chain_text();
    EXPECT_TRUE(report->problems.empty());
    EXPECT_EQ(digests(v2), digests(second_tree()));
    // 1.0 has the same files, byte for byte, and they are the same files.
    EXPECT_EQ(digests(v1), before);
    for (const auto& [path, inode] : inodes) EXPECT_EQ(inode_of(v1 / path), inode) << path;
    EXPECT_FALSE(fs::equivalent(v1 / c.damaged, v2 / c.damaged));
  }
}

}  // namespace
}  // namespace launcher::delta
