// Extraction of the Linux release form: hand-made tar and gzip streams for
// what no writer produces (sizes declared but not present, data that runs
// on, damaged checksums, names outside ASCII or not UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "install/extract_fixture.h"

namespace launcher::install {
namespace {

using namespace std::string_literals;
using test::file_entry;

TEST(ExtractArchive, DeclaredSizesAreLimitedTo16GiBInclusive) {
  // One tar file entry whose declared size is not followed by data: at 16 GiB
  // the size check passes and the missing data fails the read; one byte more
  // fails the size check before the file is created.
  const std::uint64_t gib16 = std::uint64_t{1} << 34;
  for (std::uint64_t size : {gib16, gib16 + 1, std::uint64_t{1} << 62}) {
    Fixture f(Form::tar);
    test::write_gzip(f.archive, test::tar_header("Dunmarrow/huge.pak", size) + test::tar_end());
    auto files = f.extract(Form::tar);
    ASSERT_FALSE(files);
    if (size == gib16) {
      EXPECT_NE(files.error().message(), "expanded archive too large");
      EXPECT_TRUE(std::filesystem::exists(f.dest / "Dunmarrow/huge.pak"));
    } else {
      EXPECT_EQ(files.error().message(), "expanded archive too large") << size;
      EXPECT_TRUE(test::list_tree(f.dest).empty());
    }
  }
}

TEST(ExtractArchive, TruncatedTarDataFails) {
  Fixture f(Form::tar);
  test::write_gzip(f.archive, test::tar_header("Dunmarrow/data.bin", 4096) + std::string(1000, 'x'));
  auto files = f.extract(Form::tar);
  ASSERT_FALSE(files);
  EXPECT_FALSE(files.error().message().empty());
}

TEST(ExtractArchive, TarNamesMustBeUtf8) {
  Fixture f(Form::tar);
  test::write_gzip(f.archive, test::tar_header("Dunmarrow/caf\xe9.txt", 0) + test::tar_end());
  auto files = f.extract(Form::tar);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "non-UTF-8 archive path");

  for (test::TarFormat format : {test::TarFormat::pax, test::TarFormat::ustar}) {
    Fixture g(Form::tar);
    test::write_tar_gz(g.archive, {file_entry("Dunmarrow/caf\xc3\xa9.txt", "ok")}, format);
    auto ok = g.extract(Form::tar);
    ASSERT_TRUE(ok) << ok.error().message();
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_EQ(ok->front().path, "Dunmarrow/caf\xc3\xa9.txt");
    EXPECT_EQ(test::read_file(g.dest / "Dunmarrow/caf\xc3\xa9.txt"), "ok");
  }
}

// As bsdtar writes them on a machine with a UTF-8 locale: names and owners
// outside ASCII go into pax records as UTF-8, without a "hdrcharset" record.
// The name rules apply to the bytes as stored; owners are never used.
TEST(ExtractArchive, TarPaxNamesAndOwnersOutsideAscii) {
  const std::string turtle = "Dunmarrow/\xc5\xbc\xc3\xb3\xc5\x82w.txt";  // żółw.txt
  const std::string jozef = "j\xc3\xb3zef";
  using Records = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string label;
    Records records;
    char typeflag;
    std::string error;  // empty: extracted
    std::string path;   // of the one file, when extracted
  };
  const std::vector<Case> cases{
      {"name", {{"path", turtle}}, '0', "", turtle},
      {"owner", {{"uname", jozef}, {"gname", "u\xc5\xbcytkownicy"}}, '0', "", "Dunmarrow/placeholder.txt"},
      {"name and owner", {{"path", turtle}, {"uname", jozef}}, '0', "", turtle},
      {"name not UTF-8", {{"path", "Dunmarrow/\xc5\xbc\xff.txt"}}, '0', "non-UTF-8 archive path", ""},
      {"binary name not UTF-8",
       {{"hdrcharset", "BINARY"}, {"path", "Dunmarrow/caf\xe9.txt"}},
       '0',
       "non-UTF-8 archive path",
       ""},
      {"name climbing out",
       {{"path", "Dunmarrow/\xc5\xbc/../x"}},
       '0',
       "unsafe archive path: Dunmarrow/\xc5\xbc/../x",
       ""},
      {"name ending in a dot", {{"path", "Dunmarrow/\xc5\xbc."}}, '0', "unsafe archive path: Dunmarrow/\xc5\xbc.", ""},
      {"other top folder", {{"path", "\xc5\xbc\xc3\xb3\xc5\x82w/x"}}, '0', "archive must contain Dunmarrow/ only", ""},
      {"hard link", {{"linkpath", turtle}, {"uname", jozef}}, '1', "archive links/devices are forbidden", ""},
      {"symbolic link", {{"linkpath", turtle}}, '2', "archive links/devices are forbidden", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f(Form::tar);
    const bool file = c.typeflag == '0';
    test::write_gzip(f.archive, test::tar_pax_header(c.records) +
                                    test::tar_header("Dunmarrow/placeholder.txt", file ? 2 : 0, c.typeflag) +
                                    (file ? test::tar_padded("ok") : "") + test::tar_end());
    auto files = f.extract(Form::tar);
    EXPECT_TRUE(f.outside().empty());
    if (!c.error.empty()) {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().path, c.path);
    EXPECT_EQ(files->front().sha256, sha256_hex("ok"));
    EXPECT_EQ(test::read_file(f.dest / c.path), "ok");
  }
}

TEST(ExtractArchive, GzipLayer) {
  // A tar of one file, gzip-compressed in pieces that each case reassembles.
  const std::string file = test::tar_header("Dunmarrow/Dunmarrow.exe", 4, '0', 0755) + "game" + std::string(508, '\0');
  test::TempDir scratch;
  auto gz = [&](const std::string& bytes) {
    test::write_gzip(scratch / "piece.gz", bytes);
    return test::read_file(scratch / "piece.gz");
  };
  const std::string whole = gz(file + test::tar_end());
  std::string named = whole;  // FNAME flag and a stored file name, as `gzip game.tar` writes
  named[3] = static_cast<char>(named[3] | 0x08);
  named.insert(10, std::string("game.tar\0", 9));
  std::string bad_crc = whole;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x01);

  struct Case {
    std::string label;
    std::string bytes;
    std::string message;  // empty: extracts the game
  };
  const std::vector<Case> cases{
      {"one member", whole, ""},
      {"two members", gz(file) + gz(test::tar_end()), ""},
      {"stored file name", named, ""},
      {"trailing zeros", whole + std::string(100, '\0'), ""},
      {"crc mismatch", bad_crc, "gzip checksum mismatch"},
      {"cut short", whole.substr(0, whole.size() - 12), "unexpected end of gzip data"},
      {"not gzip", file + test::tar_end(), "not in gzip format"},
  };
  for (const Case& c : cases) {
    Fixture f(Form::tar);
    test::write_file(f.archive, c.bytes);
    auto files = f.extract(Form::tar);
    if (c.message.empty()) {
      ASSERT_TRUE(files) << c.label << ": " << files.error().message();
      ASSERT_EQ(files->size(), 1u) << c.label;
      EXPECT_EQ(test::read_file(f.dest / "Dunmarrow/Dunmarrow.exe"), "game") << c.label;
    } else {
      ASSERT_FALSE(files) << c.label;
      EXPECT_EQ(files.error().message(), c.message) << c.label;
    }
  }
}

TEST(ExtractArchive, TarEntryCountLimit) {
  for (const auto& [entries, ok] : {std::pair{std::size_t{100'000}, true}, std::pair{std::size_t{100'001}, false}}) {
    Fixture f(Form::tar);
    // A tar may repeat the same folder; the count is what matters.
    std::string tar;
    tar.reserve((entries + 3) * 512);
    tar += test::tar_header("Dunmarrow/Dunmarrow.exe", 0);
    const std::string folder = test::tar_header("Dunmarrow/", 0, '5', 0755);
    for (std::size_t i = 1; i < entries; ++i) tar += folder;
    tar += test::tar_end();
    test::write_gzip(f.archive, tar);
    auto files = f.extract(Form::tar);
    if (ok) {
      ASSERT_TRUE(files) << files.error().message();
      EXPECT_EQ(files->size(), 1u);
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), "too many archive entries");
    }
  }
}

}  // namespace
}  // namespace launcher::install
