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
void PrintTo(const PathCase& c, std::ostream* os) { *os << testing::PrintToString(c.name); }

constexpr const char* kOutside = "archive must contain Dunmarrow/ only";
std::string unsafe(const std::string& name) { return "unsafe archive path: " + name; }
std::string device(const std::string& name) { return "Windows device path in archive: " + name; }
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
                    PathCase{"Dunmarrow/aux", device("Dunmarrow/aux"), false},
                    PathCase{"Dunmarrow/NUL.dat", device("Dunmarrow/NUL.dat"), false},
                    PathCase{"Dunmarrow/lpt9.txt", device("Dunmarrow/lpt9.txt"), false},
                    PathCase{"Dunmarrow/con.txt", device("Dunmarrow/con.txt"), false},
                    PathCase{"Dunmarrow/Com1.log", device("Dunmarrow/Com1.log"), false},
                    PathCase{"Dunmarrow/prn/x", device("Dunmarrow/prn/x"), false},
                    PathCase{"Dunmarrow/aux.cfg", device("Dunmarrow/aux.cfg"), false},
                    PathCase{"Dunmarrow/con.tar.gz", device("Dunmarrow/con.tar.gz"), false},
                    // Windows drops the spaces between a device name and its extension.
                    PathCase{"Dunmarrow/CON .txt", device("Dunmarrow/CON .txt"), false},
                    PathCase{"Dunmarrow/nul .dat", device("Dunmarrow/nul .dat"), false},
                    PathCase{"Dunmarrow/Aux   .cfg/x", device("Dunmarrow/Aux   .cfg/x"), false},
                    PathCase{"Dunmarrow/lpt3 .log", device("Dunmarrow/lpt3 .log"), false},
                    // Superscript one, two and three count as the digits of COM and LPT ports.
                    PathCase{"Dunmarrow/COM\xc2\xb9", device("Dunmarrow/COM\xc2\xb9"), false},
                    PathCase{"Dunmarrow/LPT\xc2\xb2", device("Dunmarrow/LPT\xc2\xb2"), false},
                    PathCase{"Dunmarrow/com\xc2\xb3.txt", device("Dunmarrow/com\xc2\xb3.txt"), false},
                    PathCase{"Dunmarrow/Lpt\xc2\xb9 .x/y", device("Dunmarrow/Lpt\xc2\xb9 .x/y"), false},
                    // The console and clock devices.
                    PathCase{"Dunmarrow/CONIN$", device("Dunmarrow/CONIN$"), false},
                    PathCase{"Dunmarrow/conout$.log", device("Dunmarrow/conout$.log"), false},
                    PathCase{"Dunmarrow/Clock$/x", device("Dunmarrow/Clock$/x"), false},
                    PathCase{"Dunmarrow/CONOUT$ .txt", device("Dunmarrow/CONOUT$ .txt"), false},
                    // Near misses are ordinary names: other superscripts, a leading space
                    // (Windows keeps it), spaces inside the stem, longer or shorter stems.
                    PathCase{"Dunmarrow/COM\xe2\x81\xb4", "Dunmarrow/COM\xe2\x81\xb4", true},
                    PathCase{"Dunmarrow/LPT\xc2\xb9\xc2\xb9", "Dunmarrow/LPT\xc2\xb9\xc2\xb9", true},
                    PathCase{"Dunmarrow/com\xc2\xb0", "Dunmarrow/com\xc2\xb0", true},
                    PathCase{"Dunmarrow/ con.txt", "Dunmarrow/ con.txt", true},
                    PathCase{"Dunmarrow/c on.txt", "Dunmarrow/c on.txt", true},
                    PathCase{"Dunmarrow/CONIN", "Dunmarrow/CONIN", true},
                    PathCase{"Dunmarrow/CONIN$$", "Dunmarrow/CONIN$$", true},
                    PathCase{"Dunmarrow/$CLOCK", "Dunmarrow/$CLOCK", true},
                    PathCase{"Dunmarrow/a .txt", "Dunmarrow/a .txt", true},
                    // Windows drops trailing dots and spaces of every name, and a colon opens a
                    // stream: such names are refused as unsafe before the device rule is asked.
                    PathCase{"Dunmarrow/a.", unsafe("Dunmarrow/a."), false},
                    PathCase{"Dunmarrow/a. .", unsafe("Dunmarrow/a. ."), false},
                    PathCase{"Dunmarrow/a .", unsafe("Dunmarrow/a ."), false},
                    PathCase{"Dunmarrow/CON ", unsafe("Dunmarrow/CON "), false},
                    PathCase{"Dunmarrow/nul.", unsafe("Dunmarrow/nul."), false},
                    PathCase{"Dunmarrow/a:b", unsafe("Dunmarrow/a:b"), false},
                    PathCase{"Dunmarrow/a.txt::$DATA", unsafe("Dunmarrow/a.txt::$DATA"), false},
                    PathCase{"Dunmarrow/CON:", unsafe("Dunmarrow/CON:"), false},
                    // The first failing rule decides: the device comes before the later unsafe component.
                    PathCase{"Dunmarrow/con/../x", device("Dunmarrow/con/../x"), false},
                    PathCase{"Dunmarrow/../con", unsafe("Dunmarrow/../con"), false}));

}  // namespace
}  // namespace launcher::install
