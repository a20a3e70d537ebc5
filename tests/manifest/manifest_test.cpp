/*
 * Feeds JSON documents to read_manifest and checks which it accepts, which it refuses and with
 * what message, and which faulty parts it drops with a warning while keeping the rest. Documents
 * come from Doc, a valid manifest held as raw JSON per field; with replaces one field and artifact
 * builds a file entry, so a table row mostly spells out just the part under test. Refusals are
 * compared by message, dropped parts by their absence from the result and by the lines that
 * LogCapture recorded. The last test covers the file names derived from a platform.
 */
#include "manifest/manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"

namespace launcher::manifest {
namespace {

// Has the form of a SHA-256 digest, 64 hex digits; reading a manifest checks that form alone, so
// no matching file is needed.
const std::string HEX_A(64, 'a');

// Builds one file entry: artifact("a.zip", 7, "ff") gives {"file":"a.zip","sha256":"ff","size":7}.
// Doubled braces are fmt's way to write a single one. Nothing is escaped or checked, so bad
// digests and sizes pass through to the reader, but a quote in an argument would break the JSON.
std::string artifact(std::string_view file, std::uint64_t size = 100, std::string_view sha = HEX_A) {
  return fmt::format(R"({{"file":"{}","sha256":"{}","size":{}}})", file, sha, size);
}

// A valid manifest whose fields can be replaced by raw JSON text; an empty
// replacement leaves the field out.
struct Doc {
  std::string schema = "1";
  // The fields hold JSON as it is written, so a string carries its own quotes; without them the
  // document would not parse.
  std::string version = R"("1.2.3")";
  std::string date = R"("2024-05-01")";
  // The launcher entries depend on this number: their file names must end in v3 to fit it, and a
  // name with v2 is dropped.
  std::string launcher = "3";
  std::string platforms = fmt::format(R"({{"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz"));
  std::string launchers;
  std::string extra;  // appended inside the object as given
  std::string text() const {
    std::string s = "{";
    auto add = [&](std::string_view name, const std::string& raw) {
      // Leaves out the name as well as the value, which is how a missing field is tested.
      if (raw.empty()) return;
      // A size above 1 means that a field already follows the opening brace. With schema left out,
      // version comes first and gets no comma.
      if (s.size() > 1) s += ",";
      s += fmt::format(R"("{}":{})", name, raw);
    };
    add("schema", schema);
    add("version", version);
    add("date", date);
    add("launcher", launcher);
    add("platforms", platforms);
    add("launchers", launchers);
    // The comma is written without a test, so extra needs at least one field before it. Because it
    // is added as given, it can also repeat a field, which a Doc member cannot.
    if (!extra.empty()) s += "," + extra;
    return s + "}";
  }
};

// Takes a pointer to the member to replace, so with(&Doc::schema, "2") is a valid manifest apart
// from its schema. A document that differs in two fields has to be built from a Doc by hand.
Doc with(std::string Doc::*field, std::string raw) {
  Doc d;
  d.*field = std::move(raw);
  return d;
}

TEST(ReadManifest, AcceptsAndRejectsInOrder) {
  struct Case {
    std::string name;
    std::string document;
    std::string error;  // the outermost message; empty when the manifest is valid
    // Looked for in the whole error chain; the empty default is found in any text and so demands
    // nothing.
    std::string cause_contains = {};
  };
  const std::string win = artifact("Dunmarrow-Windows.zip");
  // Rows often sit on both sides of a limit: 64 and 65 digits in a version, 4294967296 and
  // 4294967297 bytes in an archive. They also separate two kinds of refusal. Launcher 0 fits the
  // field's type and breaks a rule with its own message, while 4294967296 does not fit 32 bits and
  // fails as invalid JSON. A date is judged by its length of 10 bytes, so "tomorrow!!" passes.
  const Case cases[] = {
      {"valid", Doc{}.text(), ""},
      {"schema 2", with(&Doc::schema, "2").text(), "unsupported manifest schema"},
      {"schema checked before version",
       [] {
         // Two faults at once: the message tells which check ran first. A manifest of an unknown
         // schema must be refused for its schema, before its other fields are judged by the rules
         // of this one.
         Doc d;
         d.schema = "2";
         d.version = R"("x")";
         return d.text();
       }(),
       "unsupported manifest schema"},
      {"version 007", with(&Doc::version, R"("007")").text(), ""},
      {"version 0.9.12", with(&Doc::version, R"("0.9.12")").text(), ""},
      {"version of 64 digits", with(&Doc::version, "\"" + std::string(64, '1') + "\"").text(), ""},
      {"version of 65 digits", with(&Doc::version, "\"" + std::string(65, '1') + "\"").text(),
       "unsafe version in manifest"},
      {"empty version", with(&Doc::version, R"("")").text(), "unsafe version in manifest"},
      {"version .1", with(&Doc::version, R"(".1")").text(), "unsafe version in manifest"},
      {"version 1.2.", with(&Doc::version, R"("1.2.")").text(), "unsafe version in manifest"},
      {"version 1..2", with(&Doc::version, R"("1..2")").text(), "unsafe version in manifest"},
      {"version 1.a", with(&Doc::version, R"("1.a")").text(), "unsafe version in manifest"},
      {"version v1", with(&Doc::version, R"("v1")").text(), "unsafe version in manifest"},
      {"version with a path", with(&Doc::version, R"("../1")").text(), "unsafe version in manifest"},
      {"date of 8 bytes", with(&Doc::date, R"("2024-5-1")").text(), "invalid manifest date"},
      {"any 10-byte date", with(&Doc::date, R"("tomorrow!!")").text(), ""},
      {"launcher 0", with(&Doc::launcher, "0").text(), "invalid launcher version"},
      {"negative launcher", with(&Doc::launcher, "-1").text(), "invalid manifest JSON", "launcher"},
      {"fractional launcher", with(&Doc::launcher, "1.5").text(), "invalid manifest JSON", "launcher"},
      {"launcher above u32", with(&Doc::launcher, "4294967296").text(), "invalid manifest JSON", "launcher"},
      {"no platforms", with(&Doc::platforms, "{}").text(), "no platforms in manifest"},
      {"platforms missing", with(&Doc::platforms, "").text(), "invalid manifest JSON", "platforms"},
      {"platforms not a map", with(&Doc::platforms, "[]").text(), "invalid manifest JSON", "platforms"},
      {"macos next to windows", with(&Doc::platforms, fmt::format(R"({{"windows":{},"macos":{}}})", win, win)).text(),
       "unsupported platform: macos"},
      {"archive name differs in case",
       with(&Doc::platforms, fmt::format(R"({{"windows":{}}})", artifact("dunmarrow-windows.zip"))).text(),
       "unexpected archive filename"},
      {"linux archive under windows",
       with(&Doc::platforms, fmt::format(R"({{"windows":{}}})", artifact("Dunmarrow-Linux.tar.gz"))).text(),
       "unexpected archive filename"},
      {"archive of 4 GiB",
       with(&Doc::platforms, fmt::format(R"({{"windows":{}}})", artifact("Dunmarrow-Windows.zip", 4294967296))).text(),
       ""},
      {"archive above 4 GiB",
       with(&Doc::platforms, fmt::format(R"({{"windows":{}}})", artifact("Dunmarrow-Windows.zip", 4294967297))).text(),
       "invalid archive size"},
      {"empty archive",
       with(&Doc::platforms, fmt::format(R"({{"windows":{}}})", artifact("Dunmarrow-Windows.zip", 0))).text(),
       "invalid archive size"},
      {"digest of 63",
       with(&Doc::platforms,
            fmt::format(R"({{"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz", 1, std::string(63, 'a'))))
           .text(),
       "invalid SHA-256"},
      {"digest of 65",
       with(&Doc::platforms,
            fmt::format(R"({{"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz", 1, std::string(65, 'a'))))
           .text(),
       "invalid SHA-256"},
      {"digest with g",
       with(&Doc::platforms,
            fmt::format(R"({{"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz", 1, std::string(63, 'a') + "g")))
           .text(),
       "invalid SHA-256"},
      {"upper-case digest",
       with(&Doc::platforms,
            fmt::format(R"({{"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz", 1, std::string(64, 'F'))))
           .text(),
       ""},
      {"artifact missing its digest",
       with(&Doc::platforms, R"({"linux":{"file":"Dunmarrow-Linux.tar.gz","size":1}})").text(), "invalid manifest JSON",
       "sha256"},
      {"platform given twice",
       with(&Doc::platforms, fmt::format(R"({{"linux":{},"linux":{}}})", artifact("Dunmarrow-Linux.tar.gz"),
                                         artifact("Dunmarrow-Linux.tar.gz", 5)))
           .text(),
       "invalid manifest JSON", "linux"},
      {"unknown key ignored", with(&Doc::extra, R"("mirror":"elsewhere")").text(), ""},
      {"version given twice", with(&Doc::extra, R"("version":"1.2.4")").text(), "invalid manifest JSON", "version"},
      {"schema missing", with(&Doc::schema, "").text(), "invalid manifest JSON", "schema"},
      {"trailing text", Doc{}.text() + " x", "invalid manifest JSON"},
      {"trailing white space", Doc{}.text() + " \t\r\n", ""},
      {"array form", fmt::format(R"([1,"1.2.3","2024-05-01",3,{{"linux":{}}}])", artifact("Dunmarrow-Linux.tar.gz")),
       ""},
      {"not JSON", "manifest", "invalid manifest JSON"},
  };
  for (const Case& c : cases) {
    auto m = read_manifest(c.document);
    // EXPECT and continue let the remaining rows run after a failure; further down, ASSERT ends
    // the test because error() may be called only on a failed result.
    if (c.error.empty()) {
      EXPECT_TRUE(m.has_value()) << c.name << ": " << m.error().chain_text();
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_EQ(m.error().message(), c.error) << c.name;
    // Faults found while reading the JSON share this one outer message, so the row tells them
    // apart by text from the cause, such as the name of the field. A cause must therefore be
    // present.
    if (c.error == "invalid manifest JSON") {
      ASSERT_NE(m.error().cause(), nullptr) << c.name;
      EXPECT_NE(m.error().chain_text().find(c.cause_contains), std::string::npos)
          << c.name << ": " << m.error().chain_text();
    }
  }
}

TEST(ReadManifest, KeepsEveryField) {
  Doc d;
  // The two entries differ in name, digest and size, so values that end up under the wrong
  // platform are noticed.
  d.platforms = fmt::format(R"({{"windows":{},"linux":{}}})", artifact("Dunmarrow-Windows.zip", 7, HEX_A),
                            artifact("Dunmarrow-Linux.tar.gz", 9, std::string(64, 'B')));
  auto m = read_manifest(d.text());
  ASSERT_TRUE(m.has_value()) << m.error().chain_text();
  EXPECT_EQ(m->schema, 1u);
  EXPECT_EQ(m->version, "1.2.3");
  EXPECT_EQ(m->date, "2024-05-01");
  EXPECT_EQ(m->launcher, 3u);
  // Checked first because at throws when a key is missing.
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("windows"), (Artifact{"Dunmarrow-Windows.zip", HEX_A, 7}));
  // The digest comes back in upper case as it was written; reading accepts either case and does
  // not convert.
  EXPECT_EQ(m->platforms.at("linux"), (Artifact{"Dunmarrow-Linux.tar.gz", std::string(64, 'B'), 9}));
  EXPECT_TRUE(m->launchers.empty());
}

TEST(ReadManifest, SizeLimitComesBeforeReading) {
  std::string exact = Doc{}.text();
  // Pads a valid document with trailing blanks, which the reader permits, to exactly the largest
  // size allowed. 65536 bytes pass and the 65537 below do not.
  exact.resize(65536, ' ');
  EXPECT_TRUE(read_manifest(exact).has_value());
  std::string over = exact + "x";  // would also be invalid JSON
  auto m = read_manifest(over);
  ASSERT_FALSE(m.has_value());
  // The added "x" alone would give "invalid manifest JSON", so this message shows that the size
  // was judged before parsing.
  EXPECT_EQ(m.error().message(), "manifest too large");
}

// Launcher entries are treated more leniently than platforms: a faulty one is dropped with a
// warning while the manifest and the other entries stand. An unknown platform or a bad digest,
// fatal under platforms, costs just its own entry here, and a repeated key replaces the earlier
// one instead of failing.
TEST(ReadManifest, LauncherEntriesAreCheckedOneByOne) {
  struct Case {
    std::string name;
    std::string launchers;                      // raw JSON; empty leaves the field out
    std::map<std::string, std::uint64_t> kept;  // key to size
    // Beginnings of the expected lines, in the order in which they are logged.
    std::vector<std::string> warnings;
  };
  // The v3 matches the launcher number 3 that Doc writes; any row that is to be kept needs a name
  // that agrees with it.
  const std::string linux3 = artifact("dunmarrow-launcher-v3", 10);
  // The first rows show that a launchers value which is no object is passed over without a
  // warning, the same as a missing one. The size limit is inclusive: 67108864 bytes are kept, one
  // more is dropped, and so is an empty file.
  const Case cases[] = {
      {"absent", "", {}, {}},
      {"null", "null", {}, {}},
      {"array", "[1,2]", {}, {}},
      {"text", R"("none")", {}, {}},
      {"valid linux", fmt::format(R"({{"linux":{}}})", linux3), {{"linux", 10}}, {}},
      {"both platforms",
       fmt::format(R"({{"windows":{},"linux":{}}})", artifact("DunmarrowLauncher-v3.exe", 20), linux3),
       {{"linux", 10}, {"windows", 20}},
       {}},
      {"file names the old version",
       fmt::format(R"({{"windows":{}}})", artifact("DunmarrowLauncher-v2.exe")),
       {},
       {"ignoring manifest launcher entry windows: unexpected launcher filename"}},
      {"64 MiB",
       fmt::format(R"({{"linux":{}}})", artifact("dunmarrow-launcher-v3", 67108864)),
       {{"linux", 67108864}},
       {}},
      {"over 64 MiB",
       fmt::format(R"({{"linux":{}}})", artifact("dunmarrow-launcher-v3", 67108865)),
       {},
       {"ignoring manifest launcher entry linux: invalid launcher size"}},
      {"empty file",
       fmt::format(R"({{"linux":{}}})", artifact("dunmarrow-launcher-v3", 0)),
       {},
       {"ignoring manifest launcher entry linux: invalid launcher size"}},
      {"bad digest",
       fmt::format(R"({{"linux":{}}})", artifact("dunmarrow-launcher-v3", 1, "xyz")),
       {},
       {"ignoring manifest launcher entry linux: invalid SHA-256"}},
      {"unknown platform next to a valid one",
       fmt::format(R"({{"macos":{},"linux":{}}})", linux3, linux3),
       {{"linux", 10}},
       {"ignoring manifest launcher entry macos: unsupported platform: macos"}},
      {"entry of the wrong type",
       R"({"linux":"latest"})",
       {},
       {"ignoring manifest launcher entry linux: invalid type"}},
      {"later duplicate replaces",
       fmt::format(R"({{"linux":{},"linux":{}}})", linux3, artifact("dunmarrow-launcher-v3", 11)),
       {{"linux", 11}},
       {}},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so that the lines counted below belong to this document alone.
    test::LogCapture log;
    auto m = read_manifest(with(&Doc::launchers, c.launchers).text());
    ASSERT_TRUE(m.has_value()) << c.name << ": " << m.error().chain_text();
    std::map<std::string, std::uint64_t> kept;
    for (const auto& [key, a] : m->launchers) kept[key] = a.size;
    EXPECT_EQ(kept, c.kept) << c.name;
    const auto lines = log.lines();
    // The count has to match exactly, which makes rows without warnings check that nothing was
    // logged. It also guards the index into c.warnings in the loop.
    ASSERT_EQ(lines.size(), c.warnings.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].level, log::Level::warn) << c.name << ": " << lines[i].message;
      EXPECT_EQ(lines[i].target, "launcher::manifest") << c.name << ": " << lines[i].message;
      // Only the beginning is compared, since the JSON reader may add details after a reason such
      // as "invalid type".
      EXPECT_TRUE(lines[i].message.starts_with(c.warnings[i])) << c.name << ": " << lines[i].message;
    }
  }
}

TEST(ReadManifest, SerialExpiryAndNewsDigest) {
  // Shared by a row of the table and by the check after the loop, which compares the digest and
  // size themselves.
  const std::string news = fmt::format(R"("news":{{"sha256":"{}","size":1200}})", std::string(64, 'C'));
  struct Case {
    std::string name;
    std::string extra;
    std::string error;  // the outermost message; empty when the manifest is valid
    // The defaults stand for absence, so a row that does not mention a serial or an expiry also
    // checks that none was read.
    std::optional<std::uint64_t> serial = {};
    std::optional<std::string> expires = {};  // as format_utc_time writes it
    bool news = false;
    std::string warning = {};
  };
  // The three fields fail differently. A bad serial or expiry refuses the whole manifest, whereas
  // a bad news entry is dropped with a warning. An expiry that is text in the wrong form has its
  // own message, while one that is a number fails as invalid JSON. The leap second 23:59:60 on 31
  // December 2026 is read as the following second, midnight of 1 January 2027.
  const Case cases[] = {
      {"none of them", "", ""},
      {"serial 1", R"("serial":1)", "", 1},
      {"serial null", R"("serial":null)", ""},
      {"largest serial", R"("serial":18446744073709551615)", "", 18446744073709551615ULL},
      {"serial past 64 bits", R"("serial":18446744073709551616)", "invalid manifest JSON"},
      {"negative serial", R"("serial":-1)", "invalid manifest JSON"},
      {"fractional serial", R"("serial":1.5)", "invalid manifest JSON"},
      {"serial as text", R"("serial":"2")", "invalid manifest JSON"},
      {"serial given twice", R"("serial":1,"serial":2)", "invalid manifest JSON"},
      {"expiry", R"("expires":"2027-03-01T12:00:00Z")", "", {}, "2027-03-01T12:00:00Z"},
      {"expiry in lower case", R"("expires":"2027-03-01t12:00:00z")", "", {}, "2027-03-01T12:00:00Z"},
      {"leap second", R"("expires":"2026-12-31T23:59:60Z")", "", {}, "2027-01-01T00:00:00Z"},
      {"29 February of a leap year", R"("expires":"2028-02-29T00:00:00Z")", "", {}, "2028-02-29T00:00:00Z"},
      {"29 February of another year", R"("expires":"2027-02-29T00:00:00Z")", "invalid manifest expiry time"},
      {"hour 24", R"("expires":"2027-03-01T24:00:00Z")", "invalid manifest expiry time"},
      {"a space for T", R"("expires":"2027-03-01 12:00:00Z")", "invalid manifest expiry time"},
      {"an offset", R"("expires":"2027-03-01T12:00:00+01:00")", "invalid manifest expiry time"},
      {"a fraction", R"("expires":"2027-03-01T12:00:00.5Z")", "invalid manifest expiry time"},
      {"a date alone", R"("expires":"2027-03-01")", "invalid manifest expiry time"},
      {"expiry as a number", R"("expires":1800000000)", "invalid manifest JSON"},
      {"news digest", news, "", {}, {}, true},
      {"news of the largest size", fmt::format(R"("news":{{"sha256":"{}","size":262144}})", HEX_A), "", {}, {}, true},
      {"news past the size limit",
       fmt::format(R"("news":{{"sha256":"{}","size":262145}})", HEX_A),
       "",
       {},
       {},
       false,
       "ignoring manifest news entry: invalid news size"},
      {"news with a bad digest",
       R"("news":{"sha256":"abc","size":5})",
       "",
       {},
       {},
       false,
       "ignoring manifest news entry: invalid SHA-256"},
      {"news without a size",
       fmt::format(R"("news":{{"sha256":"{}"}})", HEX_A),
       "",
       {},
       {},
       false,
       "ignoring manifest news entry: missing field `size`"},
      {"news as text", R"("news":"news.json")", "", {}, {}, false, "ignoring manifest news entry: invalid type"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    auto m = read_manifest(with(&Doc::extra, c.extra).text());
    if (!c.error.empty()) {
      ASSERT_FALSE(m.has_value()) << c.name;
      EXPECT_EQ(m.error().message(), c.error) << c.name;
      // A refused manifest has no fields to compare, and its log lines are not looked at.
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.name << ": " << m.error().chain_text();
    EXPECT_EQ(m->serial, c.serial) << c.name;
    // transform formats the time only if there is one, so a missing expiry stays nullopt and
    // matches the default. Comparing the formatted text also shows that "t" and "z" in lower case
    // mean the same moment.
    EXPECT_EQ(m->expires.transform(format_utc_time), c.expires) << c.name;
    EXPECT_EQ(m->news.has_value(), c.news) << c.name;
    // Takes warnings alone, so lines at other levels do not disturb the count.
    const auto warnings = log.messages(log::Level::warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.name;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << c.name << ": " << warnings[0];
    }
  }
  auto m = read_manifest(with(&Doc::extra, news).text());
  ASSERT_TRUE(m.has_value());
  // The table records only whether an entry was kept; here its content is compared, including the
  // upper-case digest, which is kept as written.
  EXPECT_EQ(m->news, (DocumentDigest{std::string(64, 'C'), 1200}));
}

TEST(ReadManifest, ChunkIndexOfAPlatformEntry) {
  struct Case {
    std::string name;
    std::string index;  // the entry's "index" member as written; empty for none
    std::optional<DocumentDigest> read;
    std::string warning = {};
  };
  // The accepted sizes run from 1 to 1048576 bytes, with a row just outside at either end. A null
  // counts as absent and gives no warning, unlike a value of the wrong type.
  const Case cases[] = {
      {"absent", "", std::nullopt},
      {"null", "null", std::nullopt},
      {"good", fmt::format(R"({{"sha256":"{}","size":480}})", HEX_A), DocumentDigest{HEX_A, 480}},
      {"largest root", fmt::format(R"({{"sha256":"{}","size":1048576}})", HEX_A), DocumentDigest{HEX_A, 1048576}},
      {"past the root cap", fmt::format(R"({{"sha256":"{}","size":1048577}})", HEX_A), std::nullopt,
       "ignoring manifest index entry of linux: invalid index size"},
      {"empty root", fmt::format(R"({{"sha256":"{}","size":0}})", HEX_A), std::nullopt,
       "ignoring manifest index entry of linux: invalid index size"},
      {"short digest", R"({"sha256":"abc","size":5})", std::nullopt,
       "ignoring manifest index entry of linux: invalid SHA-256"},
      {"no size", fmt::format(R"({{"sha256":"{}"}})", HEX_A), std::nullopt,
       "ignoring manifest index entry of linux: missing field `size`"},
      {"a name", R"("index.root")", std::nullopt, "ignoring manifest index entry of linux: invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry = artifact("Dunmarrow-Linux.tar.gz");
    // The last character of the entry is its closing brace, so inserting at size() - 1 puts the
    // member inside the object: ..."size":100} becomes ..."size":100,"index":null}.
    if (!c.index.empty()) entry.insert(entry.size() - 1, R"(,"index":)" + c.index);
    test::LogCapture log;
    // A bad index never fails the manifest: the archive entry stands.
    auto m = read_manifest(with(&Doc::platforms, fmt::format(R"({{"linux":{}}})", entry)).text());
    ASSERT_TRUE(m.has_value()) << m.error().chain_text();
    EXPECT_EQ(m->platforms.at("linux").file, "Dunmarrow-Linux.tar.gz");
    // Turns a missing key into nullopt, so kept and dropped entries go through one comparison,
    // without at throwing for the dropped ones.
    EXPECT_EQ(m->indexes.contains("linux") ? std::optional(m->indexes.at("linux")) : std::nullopt, c.read);
    const auto warnings = log.messages(log::Level::warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      // Exactly one warning is asked for, so a fault reported twice would fail as well; the size
      // is settled before the first element is read.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    }
  }
}

TEST(ReadManifest, UnpackedSizeOfAPlatformEntry) {
  struct Case {
    std::string name;
    std::string size;  // the entry's "unpacked_size" member as written; empty for none
    std::optional<std::uint64_t> read;
    std::string warning = {};
  };
  // A size of 0 is a real value and must not be confused with an absent one, so that row expects 0
  // and not nullopt. The limit is inclusive: 17179869184 bytes, 16 GiB, are kept and one more is
  // dropped. For the negative and the text value the rows fix only the start of the warning, not
  // the reason.
  const Case cases[] = {
      {"absent, as from an older release tool", "", std::nullopt},
      {"null", "null", std::nullopt},
      {"given", "3435973836", 3435973836},
      {"nothing to unpack", "0", 0},
      {"the most the extraction takes", "17179869184", 17179869184},
      {"more than the extraction takes", "17179869185", std::nullopt,
       "ignoring manifest unpacked size of linux: unpacked size too large"},
      {"negative", "-1", std::nullopt, "ignoring manifest unpacked size of linux: "},
      {"text", R"("3 GB")", std::nullopt, "ignoring manifest unpacked size of linux: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry = artifact("Dunmarrow-Linux.tar.gz");
    // Inserted before the closing brace, as in the test of the chunk index; an empty string leaves
    // the entry without the member.
    if (!c.size.empty()) entry.insert(entry.size() - 1, R"(,"unpacked_size":)" + c.size);
    test::LogCapture log;
    // A bad size never fails the manifest: the room check estimates instead.
    auto m = read_manifest(with(&Doc::platforms, fmt::format(R"({{"linux":{}}})", entry)).text());
    ASSERT_TRUE(m.has_value()) << m.error().chain_text();
    // The 100 is artifact's default and the size of the archive itself, which a good or bad
    // unpacked size must leave as it was.
    EXPECT_EQ(m->platforms.at("linux").size, 100u);
    EXPECT_EQ(m->unpacked_sizes.contains("linux") ? std::optional(m->unpacked_sizes.at("linux")) : std::nullopt,
              c.read);
    const auto warnings = log.messages(log::Level::warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    }
  }
}

TEST(FileNames, ByPlatform) {
  // The version goes into the launcher's name, 12 giving "dunmarrow-launcher-v12", but not into
  // the archive's. Platform names are matched with their case, so "Linux" is as unsupported as
  // "macos".
  struct Case {
    std::string platform;
    std::uint32_t version;
    std::string archive;  // empty: unsupported
    std::string launcher;
  } cases[] = {
      {"windows", 3, "Dunmarrow-Windows.zip", "DunmarrowLauncher-v3.exe"},
      {"linux", 12, "Dunmarrow-Linux.tar.gz", "dunmarrow-launcher-v12"},
      {"Linux", 3, "", ""},
      {"macos", 3, "", ""},
  };
  for (const Case& c : cases) {
    auto archive = archive_file_name(c.platform);
    auto launcher = launcher_file_name(c.platform, c.version);
    // An empty archive name marks an unsupported platform, for which both functions have to fail
    // and with the same message. ASSERT is needed since error() is read next.
    if (c.archive.empty()) {
      ASSERT_FALSE(archive.has_value());
      ASSERT_FALSE(launcher.has_value());
      EXPECT_EQ(archive.error().message(), "unsupported platform: " + c.platform);
      EXPECT_EQ(launcher.error().message(), "unsupported platform: " + c.platform);
    } else {
      // An expected compares equal to a plain value only if it holds one, so this also fails when
      // the call returned an error.
      EXPECT_EQ(archive, c.archive);
      EXPECT_EQ(launcher, c.launcher);
    }
  }
#ifdef _WIN32
  // Ties the constant to the table above: on this platform it has to be a name that
  // archive_file_name knows, spelled in the same case, and it must select the archive for Windows.
  EXPECT_EQ(archive_file_name(CURRENT_PLATFORM), "Dunmarrow-Windows.zip");
#else
  // On the other platforms the build is expected to use the Linux archive.
  EXPECT_EQ(archive_file_name(CURRENT_PLATFORM), "Dunmarrow-Linux.tar.gz");
#endif
}

}  // namespace
}  // namespace launcher::manifest
