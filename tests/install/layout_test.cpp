/*
 * Checks how an install root is laid out on disk, without any download: version names, the pointer
 * file `current`, the file list text, and the moves and deletions under `versions`. The text
 * formats are tested as plain strings, exact to the byte when written but open to other field
 * orders and unknown fields when read. Tests that touch files build their own temporary root, and
 * placing and pruning are judged by what is left in the tree afterwards.
 */
#include "install/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace launcher::install {
namespace {

using namespace std::string_literals;

// The executable alone makes a version usable, so no file list is written. Each call adds one file
// inside `Dunmarrow` inside the version's folder.
void make_usable(const std::filesystem::path& root, const std::string& version) {
  test::write_file(version_folder(root, version) / "Dunmarrow/Dunmarrow.exe", "game " + version);
}

TEST(Version, TextRule) {
  // Leading zeros pass, as in "0001": the rule is about the text, not about numbers.
  for (const char* ok : {"1", "1.2", "0.0.0", "10.20.30.40", "0001"}) EXPECT_TRUE(is_valid_version(ok)) << ok;
  // 64 characters is the longest name accepted; `max + "7"` below makes 65 and is refused.
  const std::string max(64, '7');
  EXPECT_TRUE(is_valid_version(max));
  // Each dot needs digits on both sides. The entry before the overlong one is a full-width digit,
  // several bytes in UTF-8, which shows that only ASCII digits count.
  for (const std::string& bad : {""s, "."s, "1."s, ".1"s, "1..2"s, "..1"s, "1.a"s, "1-2"s, " 1"s, "１"s, max + "7"}) {
    EXPECT_FALSE(is_valid_version(bad)) << bad;
  }
}

TEST(Version, UsableMeansTheExecutableIsAFile) {
  test::TempDir root;
  make_usable(root.path(), "1.0");
  std::filesystem::create_directories(version_folder(root.path(), "2.0") / "Dunmarrow/Dunmarrow.exe");
  // 3.0 gets its `Dunmarrow` folder but no executable yet, so that the link made below has a place
  // to go.
  std::filesystem::create_directories(version_folder(root.path(), "3.0") / "Dunmarrow");
  EXPECT_TRUE(is_usable_version(root.path(), "1.0"));
  EXPECT_FALSE(is_usable_version(root.path(), "2.0"));  // a folder
  // 4.0 was never created, and that is a plain false rather than an error.
  EXPECT_FALSE(is_usable_version(root.path(), "4.0"));
  if (!test::make_symlink(version_folder(root.path(), "1.0") / "Dunmarrow/Dunmarrow.exe",
                          version_folder(root.path(), "3.0") / "Dunmarrow/Dunmarrow.exe")) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  EXPECT_TRUE(is_usable_version(root.path(), "3.0"));  // links are followed
  // Joined to `versions`, this path would lead back to the usable 1.0, so the refusal has to come
  // from the name and not from a missing file.
  EXPECT_FALSE(is_usable_version(root.path(), "../versions/1.0"));
}

TEST(Pointer, WrittenFormIsByteExact) {
  // Key order, the lack of spaces, the final newline and an explicit null are all part of the
  // written form.
  EXPECT_EQ(pointer_text({"1.3", "1.2"}), "{\"current\":\"1.3\",\"previous\":\"1.2\"}\n");
  EXPECT_EQ(pointer_text({"1.3", std::nullopt}), "{\"current\":\"1.3\",\"previous\":null}\n");
}

struct PointerCase {
  std::string text;
  std::optional<Pointer> expected;  // none: rejected
  std::string message = {};         // checked when not empty
};

TEST(Pointer, ReadFormIsTolerantButStrictAboutValues) {
  // The array form goes by position, current then previous, and takes exactly two elements. In the
  // object form a missing `previous` reads the same as null, while `current` must be there once.
  // The run of 65 ones is one character over the limit for a version.
  const std::vector<PointerCase> cases{
      {"{\"current\":\"1.2\"}", Pointer{"1.2", std::nullopt}},
      {" {\n \"extra\": [1, {}], \"previous\" : null,\t\"current\":\"1.2\" } \n", Pointer{"1.2", std::nullopt}},
      {"{\"previous\":\"1.1\",\"current\":\"1.2\"}", Pointer{"1.2", "1.1"}},
      {"[\"1.3\",\"1.2\"]", Pointer{"1.3", "1.2"}},
      {"[\"1.3\",null]", Pointer{"1.3", std::nullopt}},
      {"{\"current\":\"1.2\",\"previous\":\"..1\"}", std::nullopt, "invalid installed pointer"},
      {"{\"current\":\"" + std::string(65, '1') + "\"}", std::nullopt, "invalid installed pointer"},
      {"{\"current\":\"\"}", std::nullopt, "invalid installed pointer"},
      {"{\"current\":\"1.2\",\"current\":\"1.3\"}", std::nullopt, "duplicate field `current`"},
      {"{\"previous\":\"1.2\"}", std::nullopt, "missing field `current`"},
      {"{\"current\":12}", std::nullopt},
      {"{\"current\":\"1.2\"} x", std::nullopt},
      {"[\"1.3\",\"1.2\",\"1.1\"]", std::nullopt},
      {"", std::nullopt},
  };
  for (const PointerCase& c : cases) {
    auto p = parse_pointer(c.text);
    if (c.expected) {
      // A fatal check, because the next line dereferences the result, which holds no pointer after
      // a failure.
      ASSERT_TRUE(p) << c.text << ": " << p.error().message();
      EXPECT_EQ(*p, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(p) << c.text;
      if (!c.message.empty()) {
        EXPECT_EQ(p.error().message(), c.message) << c.text;
      }
    }
  }
}

TEST(Pointer, WriteNeedsAUsableVersionAndReplacesTheFileInOneStep) {
  test::TempDir root;
  // No 1.3 folder exists yet. The refusal must come before anything is written, hence the check
  // that `current` is still absent.
  auto refused = write_pointer(root.path(), "1.3", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "new installation has no game executable");
  EXPECT_FALSE(std::filesystem::exists(root / "current"));

  auto missing = read_pointer(root.path());
  ASSERT_FALSE(missing);
  // A missing pointer file has its own category, so a caller can tell it from a pointer that is
  // present but malformed.
  EXPECT_EQ(missing.error().io_category(), IoCategory::not_found);

  make_usable(root.path(), "1.3");
  test::write_file(root / "current", "{\"current\":\"1.2\"}");
  // Passing the new version as its own previous one stores null: a version is not kept as the
  // fallback for itself.
  auto written = write_pointer(root.path(), "1.3", "1.3");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, (Pointer{"1.3", std::nullopt}));
  EXPECT_EQ(test::read_file(root / "current"), "{\"current\":\"1.3\",\"previous\":null}\n");

  // After this second write the tree must still hold five entries: `current`, `versions`,
  // `versions/1.3`, its `Dunmarrow` and the executable.
  ASSERT_TRUE(write_pointer(root.path(), "1.3", "1.2"));
  auto read = read_pointer(root.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Pointer{"1.3", "1.2"}));
  // Only the pointer and the version folder: no temporary file is left.
  EXPECT_EQ(test::list_tree(root.path()).size(), 5u);
}

TEST(FileListFormat, WrittenFormIsCompactWithEscapes) {
  // The second path holds a quote, a backslash, a control byte and a two-byte UTF-8 letter: the
  // first three are escaped and the letter stays as it is. Its hash "x" is no real digest, yet it
  // survives the round trip, so neither direction checks the hash's form.
  const FileList list{
      1, {{"Dunmarrow/Dunmarrow.exe", 1234, std::string(64, 'a')}, {"Dunmarrow/q\"b\\s\x01\xc3\xa9", 0, "x"}}};
  EXPECT_EQ(file_list_text(list),
            "{\"schema\":1,\"files\":[{\"path\":\"Dunmarrow/Dunmarrow.exe\",\"size\":1234,\"sha256\":\"" +
                std::string(64, 'a') +
                "\"},{\"path\":\"Dunmarrow/q\\\"b\\\\s\\u0001\xc3\xa9\",\"size\":0,\"sha256\":\"x\"}]}");
  EXPECT_EQ(file_list_text(FileList{}), "{\"schema\":1,\"files\":[]}");
  auto round = parse_file_list(file_list_text(list));
  ASSERT_TRUE(round) << round.error().message();
  EXPECT_EQ(*round, list);
}

TEST(FileListFormat, ReadFormRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Schema 7 is accepted and -1 is not, so the number is not compared with 1 but may not be
  // negative. Arrays by position work at both levels. Unknown fields are ignored, while a known
  // field that is missing or repeated fails the whole list.
  const std::vector<Case> cases{
      {"{\"files\":[],\"schema\":7,\"note\":\"x\"}", true},
      {"[1,[[\"Dunmarrow/a\",3,\"abc\"]]]", true},
      {"{\"schema\":1,\"files\":[{\"sha256\":\"abc\",\"size\":3,\"path\":\"Dunmarrow/a\",\"x\":null}]}", true},
      {"{\"files\":[]}", false},
      {"{\"schema\":1}", false},
      {"{\"schema\":1,\"files\":{}}", false},
      {"{\"schema\":1,\"files\":[{\"path\":\"Dunmarrow/a\",\"size\":3}]}", false},
      {"{\"schema\":1,\"files\":[{\"path\":\"Dunmarrow/a\",\"size\":-3,\"sha256\":\"abc\"}]}", false},
      {"{\"schema\":1,\"files\":[{\"path\":\"Dunmarrow/a\",\"path\":\"b\",\"size\":3,\"sha256\":\"abc\"}]}", false},
      {"{\"schema\":1,\"schema\":1,\"files\":[]}", false},
      {"{\"schema\":-1,\"files\":[]}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_file_list(c.text).has_value(), c.ok) << c.text;
}

TEST(PlaceVersion, RenamesInOrReplacesTheOldCopy) {
  test::TempDir root;
  std::filesystem::create_directories(root / "versions");
  // The first pass moves into an empty place; the second finds 1.4 already there and has to
  // replace it.
  for (const char* stage : {"first", "second"}) {
    const auto contents = root / "versions/.staging-abcdef/contents";
    test::write_file(contents / "Dunmarrow/Dunmarrow.exe", stage);
    ASSERT_TRUE(place_version(root.path(), contents, "1.4"));
    // Only `contents` is moved, so its emptied parent stays for the caller to remove. This call
    // deletes a folder only when it is empty and throws otherwise, so it also shows that nothing
    // was left inside.
    std::filesystem::remove(root / "versions/.staging-abcdef");
    EXPECT_EQ(test::read_file(root / "versions/1.4/Dunmarrow/Dunmarrow.exe"), stage);
    // The replaced copy does not stay behind.
    EXPECT_EQ(test::list_tree(root / "versions"),
              (std::vector<std::string>{"1.4", "1.4/Dunmarrow", "1.4/Dunmarrow/Dunmarrow.exe"}));
  }
  // Contents that cannot be moved in: the old copy goes back in place.
  auto failed = place_version(root.path(), root / "versions/absent", "1.4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().io_category(), IoCategory::not_found);
  EXPECT_EQ(test::read_file(root / "versions/1.4/Dunmarrow/Dunmarrow.exe"), "second");
}

TEST(PruneVersions, RemovesOnlyUnneededVersionFoldersAndStagingLeftovers) {
  test::TempDir root;
  const auto versions = root / "versions";
  for (const char* v : {"1.0", "1.1", "1.2", "1.3"}) make_usable(root.path(), v);
  // The first two names are not versions, so pruning leaves them alone. The two `.staging-`
  // folders go, whatever follows the prefix.
  for (const char* name : {"notes", "1.2-beta", ".staging-Ab12Cd", ".staging-replaced-1.3-1700000000000000000"}) {
    test::write_file(versions / name / "file", "x");
  }
  test::write_file(versions / "1.4", "a plain file with a version name");
  test::write_file(root / "elsewhere/0.9/keep", "outside");
  // Links to folders are never followed nor removed; where the system makes
  // no links the rest still holds.
  const bool links = test::make_symlink(root / "elsewhere/0.9", versions / "0.9") &&
                     test::make_symlink(root / "elsewhere", versions / ".staging-link");
  // Inserting at the front keeps the list sorted, because "." sorts before "0" and "0" before "1".
  const auto with_links = [&](std::vector<std::string> names) {
    if (links) names.insert(names.begin(), {".staging-link", "0.9"});
    return names;
  };

  // 1.3 and 1.2 are held by the pointer and 1.1 by the extra list, so 1.0 is the one version
  // folder to go.
  ASSERT_TRUE(prune_versions(root.path(), Pointer{"1.3", "1.2"}, {"1.1"}));
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(versions)) top.push_back(e.path().filename().string());
  // Directory iteration has no set order, so names are sorted before they are compared.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, with_links({"1.1", "1.2", "1.2-beta", "1.3", "1.4", "notes"}));
  EXPECT_EQ(test::read_file(root / "elsewhere/0.9/keep"), "outside");

  // An unreadable pointer: every version folder not kept goes.
  ASSERT_TRUE(prune_versions(root.path(), Pointer{}, {}));
  top.clear();
  for (const auto& e : std::filesystem::directory_iterator(versions)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // With no pointer and no extra list, 1.1, 1.2 and 1.3 go too. 1.4 stays because it is a plain
  // file, not a folder.
  EXPECT_EQ(top, with_links({"1.2-beta", "1.4", "notes"}));

  // A root without a `versions` folder is reported as an error, not taken as nothing to do.
  auto unlisted = prune_versions(root / "absent", Pointer{}, {});
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().io_category(), IoCategory::not_found);
}

}  // namespace
}  // namespace launcher::install
