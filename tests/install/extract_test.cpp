// Extraction of both release forms, and of ZIP alone, on every build: the
// tar-only cases are in extract_tar_test.cpp.
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/sha256.h"
#include "core/utf8.h"
#include "install/extract_fixture.h"

namespace launcher::install {
namespace {

using namespace std::string_literals;
using test::ArchiveEntry;
using test::EntryType;
using test::file_entry;
using test::folder_entry;

#ifndef _WIN32
// Reads the mode with lstat, so a symbolic link would show its own mode and not its target's. The
// mask 07777 keeps the set-id and sticky bits beside the nine permission bits, so a set-id bit
// that survived extraction breaks the comparison. If lstat fails, the expectation reports the path
// and the zeroed struct gives mode 0.
std::uint32_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

// Each TEST_P of this suite runs once for every form that forms_read() returns, so a Windows build
// runs the ZIP variant alone. A new test here has to hold for both forms, or branch on GetParam().
class ExtractBoth : public testing::TestWithParam<Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, ExtractBoth, testing::ValuesIn(forms_read()),
                         [](const auto& info) { return info.param == Form::zip ? "zip"s : "tar"s; });

// Seven entries go in and four records come out: folders are created but not listed, and the
// repeated "Dunmarrow//" is accepted. The folders tools/ and data/ have no entry of their own, so
// extraction has to create missing parents.
TEST_P(ExtractBoth, WritesFilesInArchiveOrderWithDigestsAndModes) {
  Fixture f(GetParam());
  const std::string big(200'000, 'x');  // several copy-buffer rounds
  build(GetParam(), f.archive,
        {folder_entry("Dunmarrow/"), file_entry("Dunmarrow/Dunmarrow.exe", "game", 0600),
         file_entry("Dunmarrow/tools/run.sh", "#!/bin/sh\n", 06755), file_entry("Dunmarrow/data/big.pak", big),
         file_entry("Dunmarrow/empty", ""), folder_entry("Dunmarrow//"), folder_entry("Dunmarrow/saves/")});
  auto files = f.extract(GetParam());
  ASSERT_TRUE(files) << files.error().message();

  const std::vector<FileEntry> expected{
      {"Dunmarrow/Dunmarrow.exe", 4, sha256_hex("game"s)},
      {"Dunmarrow/tools/run.sh", 10, sha256_hex("#!/bin/sh\n"s)},
      {"Dunmarrow/data/big.pak", big.size(), sha256_hex(big)},
      {"Dunmarrow/empty", 0, sha256_hex(""s)},
  };
  EXPECT_EQ(*files, expected);
  EXPECT_EQ(test::read_file(f.dest / "Dunmarrow/data/big.pak"), big);
  EXPECT_TRUE(std::filesystem::is_directory(f.dest / "Dunmarrow/saves"));
#ifndef _WIN32
  // The game is always executable; other files only when the archive says so;
  // set-id and sticky bits never survive.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // POSIX umask can be read only by setting it, hence the set to 0 and the immediate restore
  // above. With a mask of 022 the game's stored 0600 is expected as 0755 and run.sh's 06755 as
  // 0755; with 077 both become 0700.
  EXPECT_EQ(mode_of(f.dest / "Dunmarrow/Dunmarrow.exe"), 0755u & ~mask);
  EXPECT_EQ(mode_of(f.dest / "Dunmarrow/tools/run.sh"), 0755u & ~mask);
  EXPECT_EQ(mode_of(f.dest / "Dunmarrow/data/big.pak"), 0644u & ~mask);
#endif

  // This has to stop the test, because front() and back() below are undefined on an empty list.
  ASSERT_FALSE(f.reporter.calls.empty());
  // Progress is counted in bytes of the archive file, not of the expanded data, so the total is
  // the file's size on disk and the last call reports exactly that size.
  const std::uint64_t length = std::filesystem::file_size(f.archive);
  EXPECT_EQ(f.reporter.calls.front(), std::make_pair(std::uint64_t{0}, length));
  EXPECT_EQ(f.reporter.calls.back(), std::make_pair(length, length));
  // Neighbouring calls may repeat a position, but the position may not go back or pass the end of
  // the archive.
  for (std::size_t i = 1; i < f.reporter.calls.size(); ++i) {
    EXPECT_LE(f.reporter.calls[i - 1].first, f.reporter.calls[i].first);
    EXPECT_LE(f.reporter.calls[i].first, length);
  }
  EXPECT_TRUE(f.reporter.phases.empty());
  EXPECT_TRUE(f.outside().empty());
}

// Extraction itself does not insist on finding the game: an archive without entries is a success
// with no files, and a caller that needs the executable has to look for it in the list.
TEST_P(ExtractBoth, EmptyArchiveGivesAnEmptyList) {
  Fixture f(GetParam());
  build(GetParam(), f.archive, {});
  auto files = f.extract(GetParam());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_TRUE(files->empty());
}

#ifndef _WIN32
// Lowers this process's open-file limit until it goes.
class OpenFileLimit {
 public:
  // Only the soft limit changes. It is capped at the hard limit because setrlimit refuses a soft
  // value above it, and the hard limit stays as it was so that an unprivileged process can raise
  // the soft one again afterwards.
  explicit OpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  // Puts back the limits read in the constructor. Copying is deleted because a second object would
  // restore them a second time, possibly while the first is still meant to hold them down.
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  struct rlimit saved_ {};
};
#else
// Windows sets no limit on the handles a process may hold open.
struct OpenFileLimit {
  // Accepts the same argument as the other variant, so the test below needs no platform branch of
  // its own.
  explicit OpenFileLimit(int /*soft*/) {}
};
#endif

// An empty file needs no copy buffer, so nothing but a bound on open files
// keeps an archive of thousands of them from holding a descriptor each (on
// Linux, where open files are limited, the limit is lowered to show it).
TEST_P(ExtractBoth, ThousandsOfSmallFilesStayWithinTheOpenFileLimit) {
  Fixture f(GetParam());
  constexpr std::size_t kFiles = 3000;
  std::vector<ArchiveEntry> entries{folder_entry("Dunmarrow/")};
  // Every tenth file holds its own index as text and the rest are empty: of 3000 files, 300 have
  // data (0, 10, up to 2990). Empty and non-empty files are thus mixed throughout the archive.
  for (std::size_t i = 0; i < kFiles; ++i) {
    entries.push_back(file_entry(fmt::format("Dunmarrow/e/{}.dat", i), i % 10 == 0 ? std::to_string(i) : ""));
  }
  build(GetParam(), f.archive, entries);

  // Declared outside the block so that the result outlives the lowered limit; the failure it
  // starts with is replaced by the assignment inside.
  Result<std::vector<FileEntry>> files = fail("not run");
  {
    // The limit covers the extraction alone and is lifted before the checks reopen files. One
    // descriptor held per file would run out long before the 3000th.
    OpenFileLimit limit(64);  // far below the usual 1 024
    files = f.extract(GetParam());
  }
  ASSERT_TRUE(files) << files.error().chain_text();
  ASSERT_EQ(files->size(), kFiles);
  // Samples indices 0, 997, 1994 and 2991. The first holds "0" and the other three are empty, so
  // both kinds are compared by record and by content.
  for (std::size_t i = 0; i < kFiles; i += 997) {
    const std::string data = i % 10 == 0 ? std::to_string(i) : "";
    EXPECT_EQ((*files)[i], (FileEntry{fmt::format("Dunmarrow/e/{}.dat", i), data.size(), sha256_hex(data)}));
    EXPECT_EQ(test::read_file(f.dest / (*files)[i].path), data);
  }
}

TEST_P(ExtractBoth, SecondEntryWithTheSamePathFailsAndKeepsTheFirst) {
  Fixture f(GetParam());
  std::vector<ArchiveEntry> entries{file_entry("Dunmarrow/a.txt", "first"), file_entry("Dunmarrow/b.txt", "second")};
  build(GetParam(), f.archive, entries);
  if (GetParam() == Form::zip) {
    // libzip refuses to write two equal names; rename the second in place.
    std::string bytes = test::read_file(f.archive);
    // A ZIP stores each name twice, in the local header and in the central directory, and both
    // copies must change. "Dunmarrow/" is ten bytes, so offset 10 is the 'b'. The search can
    // restart from the beginning because each rename removes the match it found.
    for (std::size_t at = bytes.find("Dunmarrow/b.txt"); at != std::string::npos; at = bytes.find("Dunmarrow/b.txt")) {
      bytes[at + 10] = 'a';
    }
    test::write_file(f.archive, bytes);
  } else {
    // The tar writer accepts equal names, so the archive is simply built again over the first one.
    entries[1].name = "Dunmarrow/a.txt";
    build(GetParam(), f.archive, entries);
  }
  auto files = f.extract(GetParam());
  ASSERT_FALSE(files);
  // The failure comes from the system refusing to create a file that exists, hence the io kind and
  // the system's own text. An extraction that opened files for overwriting would lose "first".
  EXPECT_EQ(files.error().kind(), ErrorKind::io);
  EXPECT_NE(files.error().message().find("File exists"), std::string::npos) << files.error().message();
  EXPECT_EQ(test::read_file(f.dest / "Dunmarrow/a.txt"), "first");
}

// ---------------------------------------------------------------- names that differ only in letter case

// Windows finds a file whatever the letter case of its name, so two entries
// that differ only in case would meet in one file or folder there, and on any
// case-insensitive disk a Linux player copies the game to.
struct CaseClash {
  std::string label;
  std::vector<std::string> names;  // those ending in "/" are folders
  std::string earlier;             // the clashing pair; both empty: no clash
  std::string later;
};
void PrintTo(const CaseClash& c, std::ostream* os) { *os << c.label; }

class ExtractCase : public testing::TestWithParam<std::tuple<Form, CaseClash>> {};

// The tree under `folder` as UTF-8, read from the folder itself (not from the
// names asked for, which Windows would match in any case).
std::vector<std::string> utf8_tree(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::u8string text = std::filesystem::relative(entry.path(), folder).generic_u8string();
    out.emplace_back(text.begin(), text.end());
  }
  std::ranges::sort(out);
  return out;
}

TEST_P(ExtractCase, RefusesTheLaterOfTwoNamesThatDifferOnlyInLetterCase) {
  const auto& [form, c] = GetParam();
  Fixture f(form);
  std::vector<ArchiveEntry> entries;
  for (const std::string& name : c.names) {
    entries.push_back(name.ends_with('/') ? folder_entry(name) : file_entry(name, name));
  }
  build(form, f.archive, entries);
  auto files = f.extract(form);
  if (c.later.empty()) {
    ASSERT_TRUE(files) << files.error().chain_text();
    for (const FileEntry& file : *files) EXPECT_EQ(test::read_file(f.dest / path_from_os_string(file.path)), file.path);
    return;
  }
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "archive paths differ only in letter case: " + c.earlier + " and " + c.later);
  EXPECT_EQ(files.error().cause(), nullptr);
  // The earlier entry is written as it was named; nothing of the later one is.
  std::string earlier = c.earlier;
  while (earlier.ends_with('/')) earlier.pop_back();
  std::string later = c.later;
  while (later.ends_with('/')) later.pop_back();
  const std::vector<std::string> tree = utf8_tree(f.dest);
  EXPECT_NE(std::ranges::find(tree, earlier), tree.end()) << testing::PrintToString(tree);
  EXPECT_EQ(std::ranges::find(tree, later), tree.end()) << testing::PrintToString(tree);
  if (!c.earlier.ends_with('/')) {
    EXPECT_EQ(test::read_file(f.dest / path_from_os_string(earlier)), c.earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractCase,
    testing::Combine(
        testing::ValuesIn(forms_read()),
        testing::Values(
            CaseClash{"files", {"Dunmarrow/Data/a.txt", "Dunmarrow/data/A.txt"}, "Dunmarrow/Data/a.txt",
                      "Dunmarrow/data/A.txt"},
            CaseClash{"folder_then_file", {"Dunmarrow/Saves/", "Dunmarrow/saves/slot1"}, "Dunmarrow/Saves/",
                      "Dunmarrow/saves/slot1"},
            CaseClash{"file_then_folder", {"Dunmarrow/readme", "Dunmarrow/README/"}, "Dunmarrow/readme",
                      "Dunmarrow/README/"},
            CaseClash{"only_a_folder_differs",
                      {"Dunmarrow/Maps/a/b.map", "Dunmarrow/x", "Dunmarrow/maps/a/c.map"},
                      "Dunmarrow/Maps/a/b.map",
                      "Dunmarrow/maps/a/c.map"},
            CaseClash{"latin_1", {"Dunmarrow/caf\xc3\xa9.txt", "Dunmarrow/CAF\xc3\x89.TXT"},
                      "Dunmarrow/caf\xc3\xa9.txt", "Dunmarrow/CAF\xc3\x89.TXT"},
            CaseClash{"latin_extended", {"Dunmarrow/\xc5\x82\xc3\xb3""d\xc5\xba", "Dunmarrow/\xc5\x81\xc3\x93""D\xc5\xb9"},
                      "Dunmarrow/\xc5\x82\xc3\xb3""d\xc5\xba", "Dunmarrow/\xc5\x81\xc3\x93""D\xc5\xb9"},
            // λόγος and ΛΌΓΟΣ: the final sigma has the same capital as the other.
            CaseClash{"greek",
                      {"Dunmarrow/\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", "Dunmarrow/\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3"},
                      "Dunmarrow/\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",
                      "Dunmarrow/\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3"},
            // Русский and РУССКИЙ, as folders of a translation.
            CaseClash{"cyrillic",
                      {"Dunmarrow/\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9/ui.txt",
                       "Dunmarrow/\xd0\xa0\xd0\xa3\xd0\xa1\xd0\xa1\xd0\x9a\xd0\x98\xd0\x99/ui.txt"},
                      "Dunmarrow/\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9/ui.txt",
                      "Dunmarrow/\xd0\xa0\xd0\xa3\xd0\xa1\xd0\xa1\xd0\x9a\xd0\x98\xd0\x99/ui.txt"},
            CaseClash{"fullwidth", {"Dunmarrow/\xef\xbd\x81", "Dunmarrow/\xef\xbc\xa1"}, "Dunmarrow/\xef\xbd\x81",
                      "Dunmarrow/\xef\xbc\xa1"},
            // Names Windows keeps apart: the same name again in the same case, a
            // letter without a one-letter capital (ß), and two spellings of é
            // (Windows does not normalise names).
            CaseClash{"same_case_again", {"Dunmarrow/data/", "Dunmarrow/data/a", "Dunmarrow/data/b/", "Dunmarrow/data/b/c"}, "", ""},
            CaseClash{"sharp_s", {"Dunmarrow/stra\xc3\x9f" "e", "Dunmarrow/STRASSE"}, "", ""},
            CaseClash{"decomposed", {"Dunmarrow/e\xcc\x81", "Dunmarrow/\xc3\xa9"}, "", ""})),
    [](const auto& info) {
      return (std::get<0>(info.param) == Form::zip ? "zip_"s : "tar_"s) + std::get<1>(info.param).label;
    });

// ---------------------------------------------------------------- rejected archives

struct Rejected {
  // Becomes the suffix of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  std::string label;
  Form form;
  std::vector<ArchiveEntry> entries;
  std::string message;
};

class RejectedArchive : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedArchive, FailsWithItsMessageAndWritesNothingOutside) {
  const Rejected& c = GetParam();
  Fixture f(c.form);
  build(c.form, f.archive, c.entries);
  auto files = f.extract(c.form);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), c.message);
  // The rejection is reported directly, not wrapped around another error.
  EXPECT_EQ(files.error().cause(), nullptr);
  EXPECT_TRUE(f.outside().empty());
  // The link or device itself never exists, whatever its name.
  for (const std::string& p : test::list_tree(f.dest)) {
    // symlink_status does not follow links, so a link left behind shows up as a link. The folder
    // need not be empty: entries ahead of the rejected one, such as kExe, may already have been
    // written.
    const auto st = std::filesystem::symlink_status(f.dest / p);
    EXPECT_TRUE(std::filesystem::is_directory(st) || std::filesystem::is_regular_file(st)) << p;
  }
}

// Makes an entry without data; the target matters for links and stays empty for pipes and devices.
ArchiveEntry special(std::string name, EntryType type, std::string target = {}) {
  return ArchiveEntry{std::move(name), {}, type, 0644, std::move(target)};
}

// Placed ahead of a bad entry, it checks that a valid start does not let the rest through.
const ArchiveEntry kExe = file_entry("Dunmarrow/Dunmarrow.exe", "game");
constexpr const char* kLinks = "archive links/devices are forbidden";

// The cases of the forms this build reads.
std::vector<Rejected> readable(std::vector<Rejected> cases) {
  const std::vector<Form> forms = forms_read();
  // Tar cases have to go on Windows, where build() reports a failure for that form.
  std::erase_if(cases, [&](const Rejected& c) { return std::ranges::find(forms, c.form) == forms.end(); });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedArchive,
    testing::ValuesIn(readable(
        {// Checked before the name: even an outside name reports the type.
         Rejected{"zip_symlink", Form::zip, {kExe, special("evil", EntryType::symlink, "/etc/passwd")}, kLinks},
         Rejected{"zip_fifo", Form::zip, {special("Dunmarrow/pipe", EntryType::fifo)}, kLinks},
         Rejected{"tar_symlink", Form::tar, {kExe, special("Dunmarrow/up", EntryType::symlink, "../..")}, kLinks},
         Rejected{"tar_hardlink",
                  Form::tar,
                  {kExe, special("Dunmarrow/hl", EntryType::hardlink, "Dunmarrow/Dunmarrow.exe")},
                  kLinks},
         Rejected{"tar_fifo", Form::tar, {special("Dunmarrow/pipe", EntryType::fifo)}, kLinks},
         Rejected{"tar_char_device", Form::tar, {special("Dunmarrow/tty", EntryType::char_device)}, kLinks},
         Rejected{"tar_block_device", Form::tar, {special("Dunmarrow/sda", EntryType::block_device)}, kLinks},
         Rejected{"zip_dotdot",
                  Form::zip,
                  {kExe, file_entry("Dunmarrow/../../escape", "x")},
                  "unsafe archive path: Dunmarrow/../../escape"},
         Rejected{"tar_dotdot",
                  Form::tar,
                  {kExe, file_entry("Dunmarrow/../escape", "x")},
                  "unsafe archive path: Dunmarrow/../escape"},
         Rejected{"tar_absolute", Form::tar, {file_entry("/tmp/escape", "x")}, "unsafe archive path: /tmp/escape"},
         Rejected{"zip_drive", Form::zip, {file_entry("C:/escape", "x")}, "unsafe archive path: C:/escape"},
         Rejected{"zip_backslash",
                  Form::zip,
                  {file_entry("Dunmarrow\\..\\escape", "x")},
                  "unsafe archive path: Dunmarrow\\..\\escape"},
         Rejected{"zip_outside", Form::zip, {file_entry("escape.txt", "x")}, "archive must contain Dunmarrow/ only"},
         Rejected{
             "tar_other_case", Form::tar, {file_entry("dunmarrow/x", "x")}, "archive must contain Dunmarrow/ only"},
         Rejected{"zip_device",
                  Form::zip,
                  {kExe, file_entry("Dunmarrow/aux/x", "x")},
                  "Windows device path in archive: Dunmarrow/aux/x"},
         Rejected{"tar_device",
                  Form::tar,
                  {kExe, file_entry("Dunmarrow/LPT9.txt", "x")},
                  "Windows device path in archive: Dunmarrow/LPT9.txt"},
         // Devices Windows also finds: spaces before the extension, superscript
         // port numbers and the console's own names.
         Rejected{"zip_device_space",
                  Form::zip,
                  {kExe, file_entry("Dunmarrow/CON .txt", "x")},
                  "Windows device path in archive: Dunmarrow/CON .txt"},
         Rejected{"zip_device_superscript",
                  Form::zip,
                  {kExe, file_entry("Dunmarrow/com\xc2\xb9.log", "x")},
                  "Windows device path in archive: Dunmarrow/com\xc2\xb9.log"},
         Rejected{"zip_console",
                  Form::zip,
                  {kExe, file_entry("Dunmarrow/CONOUT$", "x")},
                  "Windows device path in archive: Dunmarrow/CONOUT$"},
         Rejected{"tar_device_space",
                  Form::tar,
                  {kExe, file_entry("Dunmarrow/nul .dat", "x")},
                  "Windows device path in archive: Dunmarrow/nul .dat"},
         Rejected{
             "tar_trailing_dot", Form::tar, {file_entry("Dunmarrow/x.", "x")}, "unsafe archive path: Dunmarrow/x."},
         Rejected{
             "tar_control", Form::tar, {file_entry("Dunmarrow/a\x01", "x")}, "unsafe archive path: Dunmarrow/a\x01"},
         Rejected{"tar_file_under_file",
                  Form::tar,
                  {kExe, file_entry("Dunmarrow/Dunmarrow.exe/x", "x")},
                  "Not a directory (os error 20)"}})),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------- hand-made ZIP archives

TEST(ExtractArchive, ZipFolderSizesCountTowardsTheLimit) {
  // Four folders just under 4 GiB each plus one of 8 or 9 bytes.
  for (std::uint32_t last : {8u, 9u}) {
    Fixture f(Form::zip);
    std::vector<ArchiveEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(folder_entry("Dunmarrow/d" + std::to_string(i) + "/"));
    test::write_zip(f.archive, entries);
    // Four times 0xFFFFFFFE is 16 GiB less 8 bytes. A last size of 8 therefore lands exactly on 16
    // GiB and passes, while 9 goes one byte over. Folders carry no data, so this works on declared
    // sizes alone.
    for (std::size_t i = 0; i < 4; ++i) test::zip_set_uncompressed_size(f.archive, i, 0xFFFFFFFE);
    test::zip_set_uncompressed_size(f.archive, 4, last);
    auto files = f.extract(Form::zip);
    if (last == 8) {
      EXPECT_TRUE(files) << files.error().message();
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), "expanded archive too large");
    }
  }
}

TEST(ExtractArchive, EntryDataLongerOrShorterThanDeclaredIsRefused) {
  struct Case {
    std::string label;
    std::uint32_t declared;
    std::string message;
  };
  // "0123456789" stored: ten bytes of data.
  for (const Case& c : {Case{"runs on", 9, "archive entry size mismatch"}, Case{"ends early", 11, ""}}) {
    Fixture f(Form::zip);
    // Stored, not compressed, so the archive holds the ten bytes as they are and only the declared
    // size disagrees with them.
    test::write_zip(f.archive, {file_entry("Dunmarrow/data.bin", "0123456789")}, test::ZipMethod::store);
    test::zip_set_uncompressed_size(f.archive, 0, c.declared);
    auto files = f.extract(Form::zip);
    ASSERT_FALSE(files) << c.label;
    // An empty message means that any error will do; for the entry that ends early, only the
    // failure itself is required.
    if (!c.message.empty()) {
      EXPECT_EQ(files.error().message(), c.message) << c.label;
    }
    // Never more than the declared size plus the one byte that showed the overrun.
    EXPECT_LE(std::filesystem::file_size(f.dest / "Dunmarrow/data.bin"), c.declared + 1u) << c.label;
  }
}

TEST(ExtractArchive, ZipReaderDutiesAreEnforced) {
  struct Case {
    std::string label;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // finished, valid archive in one way, so the error can be traced to that change.
    void (*damage)(const std::filesystem::path&);
    std::string message;
  };
  const std::vector<Case> cases{
      {"crc", [](const auto& p) { test::zip_set_crc(p, 0, 0x12345678); }, "CRC error"},
      {"encrypted", [](const auto& p) { test::zip_set_flags(p, 0, 1); }, "encrypted archive entries are not supported"},
      {"bzip2", [](const auto& p) { test::zip_set_method(p, 0, 12); }, "unsupported compression method 12"},
      {"not a zip", [](const auto& p) { test::write_file(p, "plain text, no directory"); }, "Not a zip archive"},
  };
  for (const Case& c : cases) {
    Fixture f(Form::zip);
    test::write_zip(f.archive, {file_entry("Dunmarrow/Dunmarrow.exe", std::string(5000, 'g'))});
    c.damage(f.archive);
    auto files = f.extract(Form::zip);
    ASSERT_FALSE(files) << c.label;
    EXPECT_EQ(files.error().message(), c.message) << c.label;
  }
}

TEST(ExtractArchive, ZipTypeComesFromTheExternalAttributes) {
  struct Case {
    std::string label;
    std::uint8_t system;
    std::uint32_t attributes;
    bool ok;
  };
  // The Unix mode sits in the upper 16 bits of the attributes, hence the shifts; the DOS bits sit
  // in the low byte. A mode without type bits counts as a regular file, and symlink bits are
  // refused even when the entry claims to come from DOS.
  const std::vector<Case> cases{
      {"unix regular", 3, 0100644u << 16, true},
      {"unix without type", 3, 0644u << 16, true},
      {"dos archive bit", 0, 0x20, true},
      {"dos directory bit", 0, 0x10, true},
      {"unix symlink", 3, 0120777u << 16, false},
      {"unix socket", 3, 0140755u << 16, false},
      {"symlink bits from dos", 0, 0120777u << 16, false},
  };
  for (const Case& c : cases) {
    Fixture f(Form::zip);
    test::write_zip(f.archive, {file_entry("Dunmarrow/Dunmarrow.exe", "game")});
    test::zip_set_attributes(f.archive, 0, c.system, c.attributes);
    auto files = f.extract(Form::zip);
    EXPECT_EQ(files.has_value(), c.ok) << c.label;
    // If a forbidden type was extracted after all, the expectation above has already failed and
    // there is no error to read.
    if (!c.ok && !files) {
      EXPECT_EQ(files.error().message(), kLinks) << c.label;
    }
  }
}

// libzip decodes names: flagged ones as UTF-8 (refusing the archive when they
// are not), unflagged ones as UTF-8 when they are valid UTF-8 and as code page
// 437 otherwise.
TEST(ExtractArchive, ZipNamesOutsideAscii) {
  const std::string turtle = "Dunmarrow/\xc5\xbc\xc3\xb3\xc5\x82w.txt";  // żółw.txt
  constexpr std::uint16_t kUtf8Flag = 0x0800;
  struct Case {
    std::string label;
    std::string stored;  // the name bytes in the archive
    std::uint16_t flags;
    std::string path;  // as extracted; empty: refused
  };
  // Names are UTF-8 inside the program; a path made from them must say so on
  // Windows, where narrow text is taken in the system's code page.
  const std::vector<Case> cases{
      {"UTF-8, flagged", turtle, kUtf8Flag, turtle},
      {"UTF-8, not flagged", turtle, 0, turtle},
      {"code page 437", "Dunmarrow/caf\x82.txt", 0, "Dunmarrow/caf\xc3\xa9.txt"},
      {"flagged but not UTF-8", "Dunmarrow/caf\x82.txt", kUtf8Flag, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f(Form::zip);
    test::write_zip(f.archive, {file_entry(std::string(c.stored.size(), 'x').replace(0, 10, "Dunmarrow/"), "ok")});
    test::zip_set_name(f.archive, 0, c.stored);
    test::zip_set_flags(f.archive, 0, c.flags);
    auto files = f.extract(Form::zip);
    EXPECT_TRUE(f.outside().empty());
    if (c.path.empty()) {
      ASSERT_FALSE(files);
      EXPECT_TRUE(test::list_tree(f.dest).empty());
      continue;
    }
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().path, c.path);
    EXPECT_EQ(test::read_file(f.dest / path_from_os_string(c.path)), "ok");
  }
}

TEST(ExtractArchive, UnknownPlatformAndMissingArchiveFail) {
  Fixture f(Form::zip);
  test::write_zip(f.archive, {kExe});
  // Calls extract_archive directly because Fixture::extract derives both the platform and the
  // archive path from the form. The archive here is valid, so the platform name alone causes the
  // failure.
  auto unknown = extract_archive(f.archive, f.dest, "macos", f.reporter);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported archive platform");
  auto missing = extract_archive(f.dir / "absent.zip", f.dest, "windows", f.reporter);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_category(), IoCategory::not_found);
}

// ---------------------------------------------------------------- entry count

TEST(ExtractArchive, ZipEntryCountLimit) {
  // The limit is inclusive and counts folders too: the game plus 99,999 folders makes 100,000 and
  // passes, and one more folder is refused.
  for (const auto& [entries, ok] : {std::pair{std::size_t{100'000}, true}, std::pair{std::size_t{100'001}, false}}) {
    Fixture f(Form::zip);
    // Folder names of one length, then all turned into "Dunmarrow////////" so
    // the run does not spend its time creating 100 000 folders.
    std::vector<ArchiveEntry> list{file_entry("Dunmarrow/Dunmarrow.exe", "game")};
    for (std::size_t i = 1; i < entries; ++i) list.push_back(folder_entry(fmt::format("Dunmarrow/{:06}/", i)));
    test::write_zip(f.archive, list, test::ZipMethod::store);
    std::string bytes = test::read_file(f.archive);
    // The six digits and their slash become seven slashes, so the length and all offsets in the
    // archive stay valid. Going on from the last position avoids rescanning the whole archive for
    // each name. Folder 100000, present only in the larger archive, starts with 1 and keeps its
    // name.
    for (std::size_t at = bytes.find("Dunmarrow/0"); at != std::string::npos; at = bytes.find("Dunmarrow/0", at)) {
      bytes.replace(at + 10, 7, "///////");
    }
    test::write_file(f.archive, bytes);
    auto files = f.extract(Form::zip);
    if (ok) {
      ASSERT_TRUE(files) << files.error().message();
      // The repeated folders count towards the limit but add nothing to the list, which holds the
      // game alone.
      EXPECT_EQ(files->size(), 1u);
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), "too many archive entries");
      // A ZIP is refused from its directory, before anything is written.
      EXPECT_TRUE(test::list_tree(f.dest).empty());
    }
  }
}

}  // namespace
}  // namespace launcher::install
