/*
 * Runs verify_version and remove_game_files on real folders in a temporary root and compares their
 * reports, their errors and the files left on disk. install_version writes a small game with its
 * files.json, and the damage cases then spoil that copy before verify_version reads it back.
 * Damaged files come back as problems in a successful report, while a bad version, a bad list or a
 * cancel comes back as an error. The removal tests list the whole tree afterwards, which pins down
 * both what goes and what stays.
 */
#include "install/verify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "install/layout.h"
#include "install/recording_reporter.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

using namespace std::string_literals;

// The map sorts by path, and that becomes the list order: the game binary, a.pak, then b.txt,
// since an upper-case D sorts before a lower-case d. The sizes are 11, 3,000,000 and 3 bytes, and
// the progress total counts on them.
const std::map<std::string, std::string> kGame{
    {"Dunmarrow/Dunmarrow.exe", "game binary"},
    {"Dunmarrow/data/a.pak", std::string(3'000'000, 'a')},  // more than one read chunk
    {"Dunmarrow/data/b.txt", "bbb"},
};

// A version folder with the game's files and, unless told otherwise, its file list.
void install_version(const std::filesystem::path& root, const std::string& version, bool with_list = true) {
  FileList list;
  for (const auto& [path, data] : kGame) {
    test::write_file(version_folder(root, version) / path, data);
    list.files.push_back({path, data.size(), sha256_hex(data)});
  }
  // files.json is not an entry of its own list, so an intact version counts three files, not four.
  if (with_list) test::write_file(version_folder(root, version) / "files.json", file_list_text(list));
}

TEST(VerifyVersion, IntactVersionReportsEveryFileAndFullProgress) {
  test::TempDir root;
  install_version(root.path(), "1.4");
  test::RecordingReporter reporter;
  auto report = verify_version(root.path(), "1.4", reporter);
  // The text after << is built only when the assertion fails, so error() is not called on a good
  // result.
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (VerifyReport{"1.4", {}, 3, false}));
  EXPECT_EQ(reporter.phases, std::vector<TaskPhase>{TaskPhase::verifying});
  // Progress counts bytes, not files: 3,000,000 + 11 + 3 = 3,000,014, and the last call must have
  // reached that total.
  const std::uint64_t total = 3'000'000 + 11 + 3;
  ASSERT_FALSE(reporter.calls.empty());
  EXPECT_EQ(reporter.calls.back(), std::make_pair(total, total));
}

TEST(VerifyVersion, ReportsMissingAndChangedFilesInListOrder) {
  struct Case {
    std::string label;
    // A plain function pointer, so the lambdas below can't capture and work on nothing but the
    // folder they are given.
    void (*damage)(const std::filesystem::path& folder);
    std::vector<std::string> problems;
    bool no_file_list = false;
    // This counts listed files, not files found: it stays 3 with one deleted and is 0 without a
    // list.
    std::uint64_t file_count = 3;
  };
  const std::vector<Case> cases{
      {"list only", [](const auto& d) { std::filesystem::remove(d / "files.json"); }, {}, true, 0},
      {"no list, no game",
       [](const auto& d) {
         std::filesystem::remove(d / "files.json");
         std::filesystem::remove(d / "Dunmarrow/Dunmarrow.exe");
       },
       {"Dunmarrow/Dunmarrow.exe is missing"},
       true,
       0},
      {"game deleted",
       [](const auto& d) { std::filesystem::remove(d / "Dunmarrow/Dunmarrow.exe"); },
       {"Dunmarrow/Dunmarrow.exe is missing", "missing: Dunmarrow/Dunmarrow.exe"}},
      {"truncated",
       [](const auto& d) { std::filesystem::resize_file(d / "Dunmarrow/data/b.txt", 2); },
       {"changed: Dunmarrow/data/b.txt"}},
      {"flipped byte",
       [](const auto& d) { test::write_file(d / "Dunmarrow/data/b.txt", "bcb"); },
       {"changed: Dunmarrow/data/b.txt"}},
      {"folder and FIFO in place of files",
       [](const auto& d) {
         // b.txt is damaged first, yet a.pak is expected first, because problems follow the list.
         // Neither a folder nor a FIFO counts as the file, and opening a FIFO for reading with no
         // writer would normally block.
         std::filesystem::remove(d / "Dunmarrow/data/b.txt");
         std::filesystem::create_directory(d / "Dunmarrow/data/b.txt");
         std::filesystem::remove(d / "Dunmarrow/data/a.pak");
         ASSERT_EQ(::mkfifo((d / "Dunmarrow/data/a.pak").c_str(), 0644), 0);
       },
       {"missing: Dunmarrow/data/a.pak", "missing: Dunmarrow/data/b.txt"}},
      {"unlisted extra file", [](const auto& d) { test::write_file(d / "Dunmarrow/extra", "x"); }, {}},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    install_version(root.path(), "2.0");
    c.damage(version_folder(root.path(), "2.0"));
    test::RecordingReporter reporter;
    auto report = verify_version(root.path(), "2.0", reporter);
    ASSERT_TRUE(report) << c.label << ": " << report.error().message();
    EXPECT_EQ(report->problems, c.problems) << c.label;
    EXPECT_EQ(report->no_file_list, c.no_file_list) << c.label;
    EXPECT_EQ(report->file_count, c.file_count) << c.label;
    // back() on an empty vector is undefined, so progress is looked at only where there is a list.
    // There it must end at the total even with files missing or shortened.
    if (!c.no_file_list) {
      EXPECT_EQ(reporter.calls.back().first, reporter.calls.back().second) << c.label;
    }
  }
}

TEST(VerifyVersion, UpperCaseDigestsCountAsChanged) {
  test::TempDir root;
  test::write_file(version_folder(root.path(), "1") / "Dunmarrow/Dunmarrow.exe", "game");
  std::string upper = sha256_hex("game"s);
  // toupper needs an unsigned char value, hence the inner cast. Digits stay as they are, so the
  // listed digest is wrong in letter case alone, and the size of 4 still matches.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::write_file(version_folder(root.path(), "1") / "files.json",
                   file_list_text(FileList{1, {{"Dunmarrow/Dunmarrow.exe", 4, upper}}}));
  test::RecordingReporter reporter;
  auto report = verify_version(root.path(), "1", reporter);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->problems, std::vector<std::string>{"changed: Dunmarrow/Dunmarrow.exe"});
}

// A file list of 200 small files followed by `last`.
std::string many_small_files_then(FileEntry last) {
  FileList list{1, {}};
  for (int i = 0; i < 200; ++i) list.files.push_back({fmt::format("Dunmarrow/f{}", i), 1, std::string(64, '0')});
  // At 1,000,000 bytes against 1 byte each, this entry is last in the list but first by size.
  list.files.push_back(std::move(last));
  return file_list_text(list);
}

TEST(VerifyVersion, Failures) {
  struct Case {
    std::string label;
    std::string version;
    std::string list;  // files.json content
    std::string message;
    bool cancel = false;
  };
  const std::vector<Case> cases{
      {"bad version", "1..2", "", "invalid version"},
      {"escaping path", "1", file_list_text(FileList{1, {{"Dunmarrow/../../secret", 1, std::string(64, '0')}}}),
       "unsafe archive path: Dunmarrow/../../secret"},
      {"not json", "1", "{oops", "unreadable file list"},
      {"not a file list", "1", "{\"schema\":1}", "unreadable file list"},
      {"cancelled", "1", file_list_text(FileList{1, {{"Dunmarrow/Dunmarrow.exe", 4, "x"}}}), "cancelled", true},
      // Checked first for its size, so the files listed before it are never
      // reached: that must not read as a cancel.
      {"escaping path listed last", "1",
       many_small_files_then(FileEntry{"Dunmarrow/../../secret", 1'000'000, std::string(64, '0')}),
       "unsafe archive path: Dunmarrow/../../secret"},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    // An empty list text means no files.json is written; the bad version has to be refused from
    // its name alone.
    if (!c.list.empty()) test::write_file(version_folder(root.path(), c.version) / "files.json", c.list);
    test::write_file(root / "secret", "x");
    test::RecordingReporter reporter;
    // Set before the run starts. The listed file isn't on disk either, but that alone would give a
    // problem in a successful report, not an error.
    reporter.cancel = c.cancel;
    auto report = verify_version(root.path(), c.version, reporter);
    ASSERT_FALSE(report) << c.label;
    EXPECT_EQ(report.error().message(), c.message) << c.label;
    if (c.message == "unreadable file list") {
      EXPECT_NE(report.error().cause(), nullptr) << c.label;
    }
    if (c.cancel) {
      EXPECT_EQ(report.error().kind(), ErrorKind::cancelled);
    }
  }
}

TEST(RemoveGameFiles, RemovesTheGameAndKeepsTheLauncher) {
  test::TempDir root;
  install_version(root.path(), "1.4");
  for (const char* name :
       {"current", "game-output.log", "downloads/Dunmarrow-Linux.tar.gz.0123456789abcdef.part",
        "launcher-settings.json", "launcher.log", "launcher.log.1", "launcher.lock", "DunmarrowLauncher.exe"}) {
    test::write_file(root / name, "x");
  }
  // Replaces the "x" with a real pointer to 1.4, so the test also shows that the version in use is
  // deleted.
  test::write_file(root / "current", R"({"current":"1.4","previous":null})");
  ASSERT_TRUE(remove_game_files(root.path()));
  EXPECT_EQ(test::list_tree(root.path()),
            (std::vector<std::string>{"DunmarrowLauncher.exe", "launcher-settings.json", "launcher.lock",
                                      "launcher.log", "launcher.log.1", "versions"}));

  // Having nothing to remove is no error, and the empty versions folder is there afterwards even
  // so.
  test::TempDir empty;
  ASSERT_TRUE(remove_game_files(empty.path()));
  EXPECT_EQ(test::list_tree(empty.path()), std::vector<std::string>{"versions"});
}

TEST(RemoveGameFiles, ReportsTheFirstFailureAndGoesOn) {
  test::TempDir root;
  install_version(root.path(), "1.4");
  // A folder where the pointer file should be cannot be deleted as a file.
  test::write_file(root / "current/inner", "x");
  test::write_file(root / "game-output.log", "x");
  test::write_file(root / "downloads/Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "x");
  auto result = remove_game_files(root.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "removing " + (root / "current").string());
  ASSERT_NE(result.error().cause(), nullptr);
  // The log, the download and version 1.4 are gone although current failed before them. The inner
  // file matters, because std::filesystem::remove would delete an empty folder.
  EXPECT_EQ(test::list_tree(root.path()), (std::vector<std::string>{"current", "current/inner", "versions"}));
}

}  // namespace
}  // namespace launcher::install
