/*
 * Pins down the settings file from outside: the exact bytes a save writes, what a load accepts,
 * fills in or refuses, and which warnings it logs. Tests put a file in a temporary folder, by hand
 * or through save_settings, and usually compare the loaded Settings as one value, so a stray field
 * cannot go unnoticed. A LogCapture is created right before the load under test, so earlier steps
 * leave nothing in it. The save failure tests compare snapshots from disk_state taken before and
 * after.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

// Every entry under `root` with its contents ("<folder>" for folders), so a
// test can prove that nothing on disk changed.
std::map<std::string, std::string> disk_state(const fs::path& root) {
  // An ordered map, because directory iteration has no fixed order and two snapshots must compare
  // equal whenever the contents do.
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    state[name] = entry.is_directory() ? "<folder>" : test::read_file(entry.path());
  }
  return state;
}

// The bytes of a default save: two-space indent, fields in a fixed order, unset optional values
// written as null, and no newline after the closing brace.
const std::string kDefaultFile =
    "{\n"
    "  \"schema\": 2,\n"
    "  \"game_options\": {\n"
    "    \"realistic_characters\": false,\n"
    "    \"realistic_creatures\": false,\n"
    "    \"capes\": false,\n"
    "    \"rain\": \"off\",\n"
    "    \"extra_arguments\": \"\"\n"
    "  },\n"
    "  \"install_dir\": null,\n"
    "  \"close_on_launch\": true,\n"
    "  \"launcher_offer_dismissed\": false,\n"
    "  \"download_limit_mbps\": null,\n"
    "  \"interface_size\": 100\n"
    "}";

// Gives each field a value other than its default, so a field that a save or load drops shows up
// in the comparison.
Settings fully_set() {
  Settings s;
  s.schema = 7;
  s.game_options = {true, true, true, RainMode::scheduled, "-log \"C:\\My Games\\x\"\t-w \xE2\x80\xA6\x01"};
  // Has to start with "/", since a load drops an install_dir that is not a full path.
  s.install_dir = fs::path("/home/j\xC3\xB6/Games/Dun \"marrow\"");
  s.close_on_launch = false;
  s.launcher_offer_dismissed = true;
  s.download_limit_mbps = 2.5;
  s.interface_size = 150;
  return s;
}

// Escapes are doubled in this literal: three backslashes and a quote here stand for one backslash
// and a quote in the file.
const std::string kFullySetFile =
    "{\n"
    "  \"schema\": 7,\n"
    "  \"game_options\": {\n"
    "    \"realistic_characters\": true,\n"
    "    \"realistic_creatures\": true,\n"
    "    \"capes\": true,\n"
    "    \"rain\": \"scheduled\",\n"
    "    \"extra_arguments\": \"-log \\\"C:\\\\My Games\\\\x\\\"\\t-w \xE2\x80\xA6\\u0001\"\n"
    "  },\n"
    "  \"install_dir\": \"/home/j\xC3\xB6/Games/Dun \\\"marrow\\\"\",\n"
    "  \"close_on_launch\": false,\n"
    "  \"launcher_offer_dismissed\": true,\n"
    "  \"download_limit_mbps\": 2.5,\n"
    "  \"interface_size\": 150\n"
    "}";

// Checks the written bytes against a literal and then the load against the original value, so a
// mistake made alike in writing and reading cannot cancel itself out.
TEST(SettingsFile, WrittenFormIsExactAndReadsBack) {
  struct Case {
    std::string label;
    Settings settings;
    std::string file;
  };
  const Case cases[] = {{"defaults", Settings{}, kDefaultFile}, {"fully set", fully_set(), kFullySetFile}};
  for (const Case& c : cases) {
    test::TempDir dir;
    // The folder does not exist yet: the save creates it.
    const fs::path path = settings_path(dir / "a" / "b");
    ASSERT_TRUE(save_settings(path, c.settings)) << c.label;
    EXPECT_EQ(test::read_file(path), c.file) << c.label;
    // Three entries are expected: the folders "a" and "a/b" and the settings file itself.
    EXPECT_EQ(disk_state(dir.path()).size(), 3u) << c.label << ": a temporary file was left behind";
    test::LogCapture log;
    EXPECT_EQ(load_settings(path), c.settings) << c.label;
    EXPECT_TRUE(log.lines().empty()) << c.label;
  }
  // 14 newlines plus the unterminated last line make 15. A field added to the written form changes
  // this number too.
  EXPECT_EQ(std::count(kDefaultFile.begin(), kDefaultFile.end(), '\n') + 1, 15);
}

// Every round saves to the same path, so from the second mode on this also covers replacing an
// existing file.
TEST(SettingsFile, EveryRainModeRoundTrips) {
  test::TempDir dir;
  for (RainMode mode : ALL_RAIN_MODES) {
    Settings s;
    s.game_options.rain = mode;
    ASSERT_TRUE(save_settings(settings_path(dir.path()), s));
    EXPECT_EQ(load_settings(settings_path(dir.path())), s) << rain_mode_name(mode);
  }
}

// None of these files may cause a warning. Schemas 0 and 1 come back as the default 2, while
// higher ones such as 3 and 7 are kept as read.
TEST(SettingsFile, ReadableFilesFillDefaultsAndNormaliseSchema) {
  // Builds an expected value from the defaults, so a case states just the fields in which it
  // differs.
  const auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  struct Case {
    std::string file;
    Settings want;
  };
  const Case cases[] = {
      {"{}", Settings{}},
      {" \n{ } \n\t", Settings{}},
      {R"({"schema": 0})", Settings{}},
      {R"({"schema": 1})", Settings{}},
      {R"({"schema": 3})", with([](Settings& s) { s.schema = 3; })},
      {R"({"schema": 7})", with([](Settings& s) { s.schema = 7; })},
      {R"({"install_dir": "/srv/games"})", with([](Settings& s) { s.install_dir = "/srv/games"; })},
      {R"({"install_dir": null, "close_on_launch": false})", with([](Settings& s) { s.close_on_launch = false; })},
      {R"({"game_options": {"capes": true}, "unknown": [1, {"x": 2}]})",
       with([](Settings& s) { s.game_options.capes = true; })},
      {R"({"game_options": {"rain": "light", "extra_arguments": "-w", "fov": 3}})", with([](Settings& s) {
         s.game_options = {false, false, false, RainMode::light, "-w"};
       })},
      // Records may be given as arrays of their fields in order.
      {R"([5, [true, false, true, "heavy"], "/g", false])", with([](Settings& s) {
         s.schema = 5;
         // The inner array ends after the rain mode, so extra_arguments keeps its default; the
         // outer one likewise leaves out its last three fields.
         s.game_options = {true, false, true, RainMode::heavy, ""};
         s.install_dir = "/g";
         s.close_on_launch = false;
       })},
      {R"({"launcher_offer_dismissed": true})", with([](Settings& s) { s.launcher_offer_dismissed = true; })},
      // The speed limit: a file without it (any earlier launcher's) has none;
      // keys of a later launcher beside it are passed over.
      {R"({"download_limit_mbps": null})", Settings{}},
      {R"({"download_limit_mbps": 12})", with([](Settings& s) { s.download_limit_mbps = 12; })},
      {R"({"download_limit_mbps": 0.1})", with([](Settings& s) { s.download_limit_mbps = 0.1; })},
      {R"({"download_limit_mbps": 10000})", with([](Settings& s) { s.download_limit_mbps = 10000; })},
      {R"({"ui_scale": 1.25, "download_limit_mbps": 0.75, "upload_limit": {"mbps": 1}})",
       with([](Settings& s) { s.download_limit_mbps = 0.75; })},
      {R"([2, {}, null, true, false, 3.5])", with([](Settings& s) { s.download_limit_mbps = 3.5; })},
      {R"([2, {}, null, true, false, 3.5, 125])", with([](Settings& s) {
         // Array positions follow the order of the written file: the sixth value is the speed
         // limit, the seventh the interface size.
         s.download_limit_mbps = 3.5;
         s.interface_size = 125;
       })},
      {R"({"interface_size": 200})", with([](Settings& s) { s.interface_size = 200; })},
      {R"({"interface_size": 125})", with([](Settings& s) { s.interface_size = 125; })},
      // A step this launcher does not offer (a later one might) keeps the rest of the file.
      {R"({"interface_size": 175, "close_on_launch": false})", with([](Settings& s) { s.close_on_launch = false; })},
      {R"({"interface_size": null})", Settings{}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = settings_path(dir.path());
    test::write_file(path, c.file);
    test::LogCapture log;
    EXPECT_EQ(load_settings(path), c.want) << c.file;
    // The streamed text is evaluated only if the check fails, and then there is at least one line,
    // so front() has something to return.
    EXPECT_TRUE(log.lines().empty()) << c.file << ": " << log.lines().front().message;
  }
}

// One bad value costs the whole file, unlike an interface_size of 175, which falls back on its
// own.
TEST(SettingsFile, UnreadableFileGivesDefaultsWithWarningAndStaysUntouched) {
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than 32 unsigned bits hold,
  // and 0.05 and 10001 lie outside the 0.1 and 10000 accepted above. Others show that types are
  // strict: 1 is no boolean, "150" is no number and "Heavy" is no rain mode.
  const std::string cases[] = {
      "",
      "{",
      "not json",
      R"({"close_on_launch": "yes"})",
      R"({"close_on_launch": null})",
      R"({"schema": -1})",
      R"({"schema": 4294967296})",
      R"({"schema": 2.5})",
      R"({"install_dir": 3})",
      R"({"game_options": null})",
      R"({"game_options": {"rain": "drizzle"}})",
      R"({"game_options": {"rain": "Heavy"}})",
      R"({"game_options": {"capes": 1}})",
      R"({"interface_size": "150"})",
      R"({"interface_size": -100})",
      R"({"close_on_launch": true, "close_on_launch": true})",
      R"({"game_options": {"capes": true, "capes": false}})",
      R"({"schema": 2} x)",
      "{\"install_dir\": \"/a\xFF\"}",
      // One value more than the record has fields.
      "[1, {}, null, true, false, null, 100, 9]",
      R"({"download_limit_mbps": 0})",
      R"({"download_limit_mbps": 0.05})",
      R"({"download_limit_mbps": -2})",
      R"({"download_limit_mbps": 10001})",
      R"({"download_limit_mbps": "5"})",
      R"({"download_limit_mbps": true})",
      "\"text\"",
  };
  // Must differ from the defaults. Otherwise the last load could not tell a replaced file from one
  // that was refused again.
  const Settings changed = fully_set();
  for (const std::string& file : cases) {
    test::TempDir dir;
    const fs::path path = settings_path(dir.path());
    test::write_file(path, file);
    test::LogCapture log;
    EXPECT_EQ(load_settings(path), Settings{}) << file;
    // An ASSERT, because the checks below index the first line.
    ASSERT_EQ(log.lines().size(), 1u) << file;
    EXPECT_EQ(log.lines()[0].level, log::Level::warn);
    EXPECT_EQ(log.lines()[0].target, "launcher::settings");
    EXPECT_TRUE(log.lines()[0].message.starts_with("ignoring unreadable " + path.string() + ": "))
        << log.lines()[0].message;
    // Longer than the prefix means that some reason follows; its wording is left open here.
    EXPECT_GT(log.lines()[0].message.size(), ("ignoring unreadable " + path.string() + ": ").size());
    EXPECT_EQ(test::read_file(path), file);
    // The next save replaces the damaged file.
    ASSERT_TRUE(save_settings(path, changed));
    EXPECT_EQ(load_settings(path), changed) << file;
  }
}

// Both values equal the default, so the returned settings look the same whether or not the file
// was refused. The warning is what proves the refusal.
TEST(SettingsFile, DuplicateKeyWarningNamesTheKey) {
  test::TempDir dir;
  const fs::path path = settings_path(dir.path());
  test::write_file(path, R"({"schema": 2, "schema": 2})");
  test::LogCapture log;
  EXPECT_EQ(load_settings(path), Settings{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "ignoring unreadable " + path.string() + ": duplicate field `schema`");
}

TEST(SettingsFile, MissingOrNonFileGivesDefaultsSilently) {
  test::TempDir dir;
  // Creates a folder bearing the settings file's own name, so the path exists but is no regular
  // file.
  fs::create_directories(dir / "folder" / SETTINGS_FILE_NAME);
  test::LogCapture log;
  EXPECT_EQ(load_settings(settings_path(dir / "nothing")), Settings{});
  EXPECT_EQ(load_settings(settings_path(dir / "folder")), Settings{});
  EXPECT_TRUE(log.lines().empty());
}

// Only the path is lost: close_on_launch is stored as false, not its default, and must survive.
TEST(SettingsFile, InstallDirThatIsNotAFullPathIsDropped) {
  for (std::string stored : {"Games", "", "./x", "/ok\\u0000/trunc"}) {
    test::TempDir dir;
    const fs::path path = settings_path(dir.path());
    test::write_file(path, R"({"close_on_launch": false, "install_dir": ")" + stored + "\"}");
    test::LogCapture log;
    Settings loaded = load_settings(path);
    EXPECT_EQ(loaded.install_dir, std::nullopt) << stored;
    EXPECT_FALSE(loaded.close_on_launch) << stored;
    ASSERT_EQ(log.lines().size(), 1u) << stored;
    EXPECT_EQ(log.lines()[0].level, log::Level::warn);
    EXPECT_TRUE(log.lines()[0].message.starts_with("ignoring install_dir ")) << log.lines()[0].message;
  }
}

// Each setup builds its scene first and the snapshot follows, so the comparison covers the save
// alone, including any temporary file it made.
TEST(SaveSettings, FailuresChangeNothingOnDisk) {
  struct Case {
    std::string label;
    // Builds the scene in `dir` and returns the settings path to save to.
    fs::path (*setup)(const fs::path& dir);
    Settings settings;
    std::string message;  // the error's chain text
  };
  const auto bad_path = [] {
    Settings s;
    // FF and FE occur nowhere in valid UTF-8, yet a Linux path can hold them.
    s.install_dir = fs::path("/home/\xFF\xFE");
    return s;
  };
  const auto bad_text = [] {
    Settings s;
    // C0 AF is an overlong encoding of "/": it has the shape of a two-byte sequence but is
    // invalid, so a check of the bit pattern alone would let it through.
    s.game_options.extra_arguments = "-name \xC0\xAF";
    return s;
  };
  const Case cases[] = {
      {"folder is a file",
       [](const fs::path& dir) {
         test::write_file(dir / "root", "a file");
         return settings_path(dir / "root");
       },
       Settings{}, "Not a directory (os error 20)"},
      {"folder below a file",
       [](const fs::path& dir) {
         test::write_file(dir / "root", "a file");
         return settings_path(dir / "root" / "sub");
       },
       Settings{}, "Not a directory (os error 20)"},
      {"folder where the file goes",
       [](const fs::path& dir) {
         // This failure comes at the last step, when the finished temporary file is to take its
         // final name. The unchanged snapshot then shows that the temporary file was removed.
         test::write_file(dir / SETTINGS_FILE_NAME / "keep", "inside");
         return settings_path(dir);
       },
       Settings{}, "failed to persist temporary file: Is a directory (os error 21)"},
      {"install_dir not UTF-8",
       [](const fs::path& dir) {
         // An earlier file is in place, so the snapshot also proves that refused settings do not
         // truncate or replace it.
         test::write_file(settings_path(dir), kDefaultFile);
         return settings_path(dir);
       },
       bad_path(), "path contains invalid UTF-8 characters"},
      {"extra arguments not UTF-8",
       [](const fs::path& dir) {
         test::write_file(settings_path(dir), "old");
         return settings_path(dir);
       },
       bad_text(), "extra launch arguments contain invalid UTF-8 characters"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = c.setup(dir.path());
    const auto before = disk_state(dir.path());
    auto result = save_settings(path, c.settings);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().chain_text(), c.message) << c.label;
    EXPECT_EQ(disk_state(dir.path()), before) << c.label;
  }
}

// A bare file name has no parent part, so there is no folder to create or write in.
TEST(SaveSettings, PathWithoutFolderFails) {
  auto result = save_settings(SETTINGS_FILE_NAME, Settings{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "settings path has no folder");
}

// A file-size limit makes the write fail part way, as a full disk would.
TEST(SaveSettings, WriteFailingMidwayKeepsPreviousFile) {
  test::TempDir dir;
  const fs::path path = settings_path(dir.path());
  ASSERT_TRUE(save_settings(path, fully_set()));
  const auto before = disk_state(dir.path());

  Settings big;
  // Well above the 1024-byte limit set below, so the write cannot complete.
  big.game_options.extra_arguments = std::string(4096, 'x');
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with error 27 instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; with the hard limit unchanged, the old value can be restored
  // without privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked only after limit and handler are restored: a failing ASSERT returns at
  // once, and the limit applies to the whole process, later tests included.
  auto result = save_settings(path, big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "File too large (os error 27)");
  EXPECT_EQ(disk_state(dir.path()), before);
}

}  // namespace
}  // namespace launcher::settings
