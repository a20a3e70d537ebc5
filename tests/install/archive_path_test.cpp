#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/archive.h"

namespace launcher::install {
namespace {

using namespace std::string_literals;

struct PathCase {
  std::string name;
  std::string expected;  // the relative path, or the error message
  bool ok;
};

constexpr const char* kOutside = "archive must contain Dunmarrow/ only";
constexpr const char* kDevice = "Windows device path in archive";
std::string unsafe(const std::string& name) { return "unsafe archive path: " + name; }
// The path as UTF-8 with forward slashes, the same on every system.
std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

class CheckArchivePath : public testing::TestWithParam<PathCase> {};

TEST_P(CheckArchivePath, AppliesTheRulesInOrder) {
  const PathCase& c = GetParam();
  auto result = check_archive_path(c.name);
  if (c.ok) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(text_of(*result), c.expected);
  } else {
    ASSERT_FALSE(result) << "accepted as " << text_of(*result);
    EXPECT_EQ(result.error().message(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CheckArchivePath,
    testing::Values(PathCase{"Dunmarrow/Dunmarrow.exe", "Dunmarrow/Dunmarrow.exe", true},
                    PathCase{"Dunmarrow", "Dunmarrow", true}, PathCase{"Dunmarrow/", "Dunmarrow", true},
                    PathCase{"Dunmarrow//", "Dunmarrow", true},
                    PathCase{"Dunmarrow/data/.hidden", "Dunmarrow/data/.hidden", true},
                    PathCase{"Dunmarrow/com0/COM0.txt", "Dunmarrow/com0/COM0.txt", true},
                    PathCase{"Dunmarrow/auxiliary/.con/CONSOLE", "Dunmarrow/auxiliary/.con/CONSOLE", true},
                    PathCase{"Dunmarrow/caf\xc3\xa9 \xc2\xa0x", "Dunmarrow/caf\xc3\xa9 \xc2\xa0x", true},
                    // Bytes that are no text have no name on Windows.
                    PathCase{"Dunmarrow/caf\xe9.txt", "non-UTF-8 archive path", false},
                    // Rule 1 wins over every later rule and quotes the whole name.
                    PathCase{"C:/Dunmarrow/x", unsafe("C:/Dunmarrow/x"), false},
                    PathCase{"Dunmarrow\\x", unsafe("Dunmarrow\\x"), false},
                    PathCase{"Dunmarrow/a\0b"s, unsafe("Dunmarrow/a\0b"s), false},
                    PathCase{"other\\x", unsafe("other\\x"), false},
                    PathCase{"/Dunmarrow/x", unsafe("/Dunmarrow/x"), false},
                    // First component.
                    PathCase{"", kOutside, false}, PathCase{"dunmarrow/x", kOutside, false},
                    PathCase{"Other/Dunmarrow.exe", kOutside, false}, PathCase{"Dunmarrow.exe", kOutside, false},
                    PathCase{"./Dunmarrow/x", kOutside, false}, PathCase{"../x/..", kOutside, false},
                    // Components.
                    PathCase{"Dunmarrow/../x", unsafe("Dunmarrow/../x"), false},
                    PathCase{"Dunmarrow/./x", unsafe("Dunmarrow/./x"), false},
                    PathCase{"Dunmarrow//x", unsafe("Dunmarrow//x"), false},
                    PathCase{"Dunmarrow/..", unsafe("Dunmarrow/.."), false},
                    PathCase{"Dunmarrow/x./y", unsafe("Dunmarrow/x./y"), false},
                    PathCase{"Dunmarrow/x ", unsafe("Dunmarrow/x "), false},
                    PathCase{"Dunmarrow/a\tb", unsafe("Dunmarrow/a\tb"), false},
                    PathCase{"Dunmarrow/a\x7f", unsafe("Dunmarrow/a\x7f"), false},
                    PathCase{"Dunmarrow/a\xc2\x85", unsafe("Dunmarrow/a\xc2\x85"), false},
                    PathCase{"Dunmarrow/a?", unsafe("Dunmarrow/a?"), false},
                    PathCase{"Dunmarrow/<a>", unsafe("Dunmarrow/<a>"), false},
                    PathCase{"Dunmarrow/a|b", unsafe("Dunmarrow/a|b"), false},
                    PathCase{"Dunmarrow/\"q\"", unsafe("Dunmarrow/\"q\""), false},
                    PathCase{"Dunmarrow/*", unsafe("Dunmarrow/*"), false},
                    // Device names, in any case and with any extension, also as folders.
                    PathCase{"Dunmarrow/aux", kDevice, false}, PathCase{"Dunmarrow/NUL.dat", kDevice, false},
                    PathCase{"Dunmarrow/lpt9.txt", kDevice, false}, PathCase{"Dunmarrow/con.txt", kDevice, false},
                    PathCase{"Dunmarrow/Com1.log", kDevice, false}, PathCase{"Dunmarrow/prn/x", kDevice, false},
                    // The first failing rule decides: the device comes before the later unsafe component.
                    PathCase{"Dunmarrow/con/../x", kDevice, false},
                    PathCase{"Dunmarrow/../con", unsafe("Dunmarrow/../con"), false}));

}  // namespace
}  // namespace launcher::install
