// Installing the launcher and its Desktop Entry shortcuts, with HOME and the
// XDG folders pointed at a temporary home.
#include "shortcuts/shortcuts.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "shortcuts/shell_link.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/system.h"

// POSIX leaves the declaration of environ to the program. validate() passes it to posix_spawnp, so
// the child runs with the environment the test has at that moment.
extern char** environ;

namespace launcher::shortcuts {
namespace {

namespace fs = std::filesystem;
using launcher::test::LogCapture;
using launcher::test::read_file;
using launcher::test::ScopedEnv;
using launcher::test::TempDir;
using launcher::test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Not a real image: the shortcut code only places the bytes.
const std::vector<unsigned char> ICON{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R'};

// Follows links, as stat does, and keeps the set-id and sticky bits next to the nine permission
// bits. A file that cannot be examined gives 0, so a comparison with 0755 simply fails.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Tells whether a file was replaced: a new copy renamed over the old one has another inode number,
// even when its bytes are equal. Gives 0 when stat fails.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// The exit code stays -1 when the validator could not start or was ended by a signal, so a test
// that expects 0 fails in both cases and prints `output`.
struct Validation {
  int exit_code = -1;
  std::string output;
};

// Runs Debian's desktop-file-validate on `file`.
Validation validate(const fs::path& file, const fs::path& scratch) {
  fs::path output = scratch / "validate.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order of the two actions matters. Standard output is opened on the file first and standard
  // error is then duplicated from it, so both streams end up in one file. The other way round,
  // error text would go to the test's own output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = "desktop-file-validate";
  std::string path = file.string();
  // The argument array needs writable char pointers, so it points into the two local strings
  // above, which must live until the spawn call returns. The null pointer ends the list.
  std::vector<char*> argv{program.data(), path.data(), nullptr};
  pid_t pid = -1;
  // Finds the program through PATH. The call returns an error number instead of setting errno, so
  // 0 means that a child was started.
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // Released before the result is looked at, so that the early return below needs no cleanup of
  // its own.
  posix_spawn_file_actions_destroy(&actions);
  Validation result;
  // Without a child `pid` is still -1, and waitpid would take that as a request to wait for any
  // child, so this path must leave first.
  if (spawned != 0) {
    result.output = "desktop-file-validate could not start (scripts/setup.sh installs it)";
    return result;
  }
  // The wait has to come before the output file is read, since the file is complete only once the
  // child has ended.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status holds an exit code only after a normal exit.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = read_file(output);
  return result;
}

// The value of `key` in a Desktop Entry, as written.
std::optional<std::string> entry_key(const std::string& entry, std::string_view key) {
  // The equals sign belongs to the prefix, so looking for Exec does not match a longer key that
  // merely starts with those letters.
  std::string prefix = std::string(key) + "=";
  std::size_t at = 0;
  while (at < entry.size()) {
    std::size_t end = entry.find('\n', at);
    // A last line without a newline still counts. It ends at the end of the text, and the step
    // below then moves `at` past the size, which ends the loop.
    if (end == std::string::npos) end = entry.size();
    std::string_view line(entry.data() + at, end - at);
    // The first match wins and escapes are left as they are. A key with nothing after the equals
    // sign gives an empty string, while a missing key gives nullopt.
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// The full text of the file, so the comparison also fixes the order of the keys. The path goes in
// without quotes or escapes, which suits only folders that need neither. Path and Icon both derive
// from the launcher's folder, not from the place of the shortcut.
std::string expected_entry(const fs::path& installed) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=DunMarrow\n"
         "Comment=Install, update and play DunMarrow\n"
         "Exec=" +
         installed.string() +
         "\n"
         "Path=" +
         installed.parent_path().string() +
         "\n"
         "Icon=" +
         (installed.parent_path() / "dunmarrow-launcher.png").string() +
         "\n"
         "Terminal=false\n"
         "Categories=Game;\n"
         "StartupWMClass=dunmarrow-launcher\n";
}

// A temporary home with the XDG variables pointing into it, and a launcher
// as a browser saves it.
class Shortcuts : public ::testing::Test {
 protected:
  // Runs before each test. Only the downloaded launcher exists afterwards: `root`, `installed` and
  // `menu_shortcut` are just paths until a test or the installer creates them.
  void SetUp() override {
    write_file(downloaded, read_file(STAND_IN_LAUNCHER));
    ::chmod(downloaded.c_str(), 0755);
  }

  // Must stay the first member, because the initializers below build their paths from it. Members
  // are destroyed in reverse order, so it also outlives them.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv data_env{"XDG_DATA_HOME", (home / "data").string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  // The file name differs from the installed one, so a correct install has to give the copy its
  // fixed name and not keep the downloaded name.
  fs::path downloaded = home / "Downloads" / "dunmarrow-launcher-v3";
  fs::path root = home / "Games" / "dunmarrow";
  fs::path installed = root / "dunmarrow-launcher";
  // Follows from XDG_DATA_HOME as set above, with the applications folder below it.
  fs::path menu_shortcut = home / "data" / "applications" / "dunmarrow-launcher.desktop";
  LogCapture log;
};

// ---- install_launcher -------------------------------------------------------------

TEST_F(Shortcuts, InstallFromDownloadsCopiesTheLauncherAndWritesTheMenuShortcut) {
  Result<InstalledLauncher> done = install_launcher(root, downloaded, false, ICON);
  ASSERT_TRUE(done) << done.error().chain_text();
  EXPECT_EQ(done->executable, installed);
  EXPECT_THAT(done->shortcuts, ElementsAre(menu_shortcut));

  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries, as EXPECT_EQ
  // would.
  EXPECT_TRUE(read_file(installed) == read_file(downloaded));
  EXPECT_EQ(mode_of(installed), 0755u);
  // The copy is made under this name and then moved into place, so a finished install leaves
  // nothing here, while the download itself stays.
  EXPECT_FALSE(fs::exists(root / ".launcher-new"));
  EXPECT_TRUE(fs::exists(downloaded));

  EXPECT_EQ(read_file(menu_shortcut), expected_entry(installed));
  EXPECT_EQ(mode_of(menu_shortcut), 0755u);
  EXPECT_EQ(read_file(root / "dunmarrow-launcher.png"), std::string(ICON.begin(), ICON.end()));
  // The third argument was false, so not even the desktop folder may be created.
  EXPECT_FALSE(fs::exists(home / "Desktop"));

  // Checks the exact lines and their order: the shortcut is reported before the install as a
  // whole, and the number in the last line is the count of shortcuts written.
  EXPECT_THAT(log.lines(),
              ElementsAre(LogCapture::Line{log::Level::info, "launcher::shortcuts",
                                           "created shortcut " + menu_shortcut.string()},
                          LogCapture::Line{log::Level::info, "launcher::engine",
                                           "launcher installed at " + installed.string() + " (1 shortcut files)"}));

  Validation valid = validate(menu_shortcut, home.path());
  // An exit code of 0 is not enough, because the validator can print warnings and still succeed.
  // The output must be empty as well.
  EXPECT_EQ(valid.exit_code, 0) << valid.output;
  EXPECT_EQ(valid.output, "");
}

TEST_F(Shortcuts, InstallWithDesktopWritesTwoValidShortcuts) {
  // The desktop has a localized name here, and a comment and another key come before it, so the
  // reader has to pass over both to find the right line.
  write_file(home / "config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  fs::path desktop_shortcut = home / "Schreibtisch" / "dunmarrow-launcher.desktop";

  Result<InstalledLauncher> done = install_launcher(root, downloaded, true, ICON);
  ASSERT_TRUE(done) << done.error().chain_text();
  // The menu shortcut comes first and the desktop one second, in the result as well as in the log.
  EXPECT_THAT(done->shortcuts, ElementsAre(menu_shortcut, desktop_shortcut));
  EXPECT_THAT(log.messages(log::Level::info),
              ElementsAre("created shortcut " + menu_shortcut.string(), "created shortcut " + desktop_shortcut.string(),
                          "launcher installed at " + installed.string() + " (2 shortcut files)"));
  for (const fs::path& shortcut : done->shortcuts) {
    SCOPED_TRACE(shortcut.string());
    EXPECT_EQ(read_file(shortcut), expected_entry(installed));
    EXPECT_EQ(mode_of(shortcut), 0755u);
    Validation valid = validate(shortcut, home.path());
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }
}

TEST_F(Shortcuts, InstallFromTheInstalledCopySkipsTheCopyAndRewritesTheShortcuts) {
  ASSERT_TRUE(install_launcher(root, downloaded, false, ICON));
  // Taken after the first install, as the reference for all rounds of the loop below.
  ino_t first = inode_of(installed);
  // Only the first round meets this edited entry; the later rounds find the one that the round
  // before has written.
  write_file(menu_shortcut, "[Desktop Entry]\nName=edited by hand\n");
  fs::create_symlink(installed, home / "link-to-launcher");

  // Three spellings of one file: its plain path, a symbolic link to it and a path with a dot in
  // the middle. Comparing the path strings would miss the last two and copy the launcher over
  // itself.
  for (const fs::path& running : {installed, home / "link-to-launcher", root / "." / "dunmarrow-launcher"}) {
    SCOPED_TRACE(running.string());
    Result<InstalledLauncher> again = install_launcher(root, running, false, ICON);
    ASSERT_TRUE(again) << again.error().chain_text();
    // The result names the installed path even when the launcher was started through the link.
    EXPECT_EQ(again->executable, installed);
    EXPECT_EQ(inode_of(installed), first);  // not copied over itself
    EXPECT_FALSE(fs::exists(root / ".launcher-new"));
    EXPECT_EQ(read_file(menu_shortcut), expected_entry(installed));
  }
}

TEST_F(Shortcuts, StaleTemporaryCopyIsOverwritten) {
  // The leftover is made read-only below, so an ordinary user cannot open it for writing. The
  // install can succeed only if it replaces the file instead of writing into it.
  write_file(root / ".launcher-new", "left by a failed attempt");
  ::chmod((root / ".launcher-new").c_str(), 0444);
  write_file(installed, "an older launcher");

  Result<InstalledLauncher> done = install_launcher(root, downloaded, false, ICON);
  ASSERT_TRUE(done) << done.error().chain_text();
  EXPECT_TRUE(read_file(installed) == read_file(downloaded));
  EXPECT_FALSE(fs::exists(root / ".launcher-new"));
}

// The blocks share one home and run in order, so each obstacle in the way of a later block is
// removed again. The expected texts start with the step that failed and end with the system's
// reason.
TEST_F(Shortcuts, InstallFailuresCarryTheirStep) {
  {
    SCOPED_TRACE("the running launcher is gone");
    Result<InstalledLauncher> done = install_launcher(root, home / "gone", false, ICON);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain_text(), "copying the launcher: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(installed));
  }
  {
    SCOPED_TRACE("a folder holds the installed launcher's name");
    // Writing a file below the launcher's path turns that path into a folder. A file cannot be
    // renamed over a folder, so the copy succeeds and the step after it fails.
    write_file(installed / "keep", "x");
    Result<InstalledLauncher> done = install_launcher(root, downloaded, false, ICON);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain_text(), "placing the launcher: Is a directory (os error 21)");
    // The copy stays for the next attempt to replace.
    EXPECT_TRUE(read_file(root / ".launcher-new") == read_file(downloaded));
    EXPECT_FALSE(fs::exists(menu_shortcut));
    // Later blocks need this path free, since they get past placing the launcher.
    fs::remove_all(installed);
  }
  {
    SCOPED_TRACE("the root cannot be created");
    // A plain file stands where a parent folder would have to be, so creating the root fails
    // before anything is copied.
    write_file(home / "file", "x");
    Result<InstalledLauncher> done = install_launcher(home / "file" / "root", downloaded, false, ICON);
    ASSERT_FALSE(done);
    // No step is wrapped around this error, so there is no cause below it. Only its category is
    // checked, not its text.
    EXPECT_EQ(done.error().cause(), nullptr);
    EXPECT_EQ(done.error().io_category(), IoCategory::other);
  }
  {
    SCOPED_TRACE("a folder holds the icon's name");
    // The icon's path becomes a folder, so writing the icon fails. The launcher has been placed by
    // then, but the menu entry has not been written, which shows that the icon comes before the
    // entries.
    write_file(root / "dunmarrow-launcher.png" / "keep", "x");
    Result<InstalledLauncher> done = install_launcher(root, downloaded, false, ICON);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain_text(),
              "creating shortcuts: writing the launcher icon: failed to persist temporary file: Is a directory (os "
              "error 21)");
    EXPECT_FALSE(fs::exists(menu_shortcut));
    fs::remove_all(root / "dunmarrow-launcher.png");
  }
  {
    SCOPED_TRACE("no home");
    // Both variables have to go: with XDG_DATA_HOME still set, the menu folder would be found
    // without a home.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    Result<InstalledLauncher> done = install_launcher(root, downloaded, false, ICON);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain_text(), "creating shortcuts: finding the Start Menu: HOME is not set");
    // Nothing is rolled back: the placed copy stays.
    EXPECT_TRUE(read_file(installed) == read_file(downloaded));
  }
  // The last two blocks did place the launcher, yet nothing is logged at info level: the install
  // line appears only after the shortcuts have succeeded too.
  EXPECT_THAT(log.messages(log::Level::info), IsEmpty());
}

TEST_F(Shortcuts, DesktopFailureLeavesTheMenuShortcut) {
  // Points the desktop below a path that is a plain file, so its folder cannot be created and the
  // system answers with error 20.
  write_file(home / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/taken/Desktop\"\n");
  write_file(home / "taken", "a file where the desktop's parent should be");
  Result<InstalledLauncher> done = install_launcher(root, downloaded, true, ICON);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain_text(),
            "creating shortcuts: writing the desktop shortcut: Not a directory (os error 20)");
  // The menu shortcut was written before the desktop step failed, and it is kept.
  EXPECT_EQ(read_file(menu_shortcut), expected_entry(installed));
}

TEST_F(Shortcuts, MenuFolderThatIsAFileFailsTheMenuShortcut) {
  write_file(home / "data" / "applications", "not a folder");
  // create_shortcuts is called directly here, so the test makes the launcher's folder that the
  // icon goes into. In the other tests install_launcher does this.
  fs::create_directories(root);
  Result<std::vector<fs::path>> written = create_shortcuts(installed, true, ICON);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain_text(), "writing the Start Menu shortcut: Not a directory (os error 20)");
  // A desktop shortcut was asked for, but the failure at the menu ends the call before the desktop
  // is touched.
  EXPECT_FALSE(fs::exists(home / "Desktop"));
}

// ---- known_folder -------------------------------------------------------------------

TEST_F(Shortcuts, MenuFolderFollowsXdgDataHome) {
  struct Row {
    std::optional<std::string> data_home;
    fs::path expected;
  };
  // Unset, empty and relative values all count as no value and lead to .local/share below HOME.
  // Only an absolute path is used.
  const std::vector<Row> rows{
      {(home / "data").string(), home / "data" / "applications"},
      {std::nullopt, home / ".local" / "share" / "applications"},
      {"", home / ".local" / "share" / "applications"},
      {"relative/data", home / ".local" / "share" / "applications"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data_home.value_or("(unset)"));
    // Replaces the fixture's value for one round of the loop.
    ScopedEnv data("XDG_DATA_HOME", row.data_home);
    Result<fs::path> folder = known_folder(KnownFolder::start_menu);
    ASSERT_TRUE(folder) << folder.error().chain_text();
    EXPECT_EQ(*folder, row.expected);
  }
}

TEST_F(Shortcuts, DesktopFolderComesFromUserDirs) {
  struct Row {
    std::optional<std::string> user_dirs;  // none: no file
    fs::path expected;
  };
  // The last usable line wins and unusable ones are skipped: a then b gives b, but a then
  // "relative" stays at a. Spaces around the key and the equals sign are allowed, quotes are
  // required, and a backslash keeps the next character. $HOME counts only before a slash or at the
  // end, so $HOMEtown is skipped. Without a usable line the result is Desktop below HOME.
  const std::vector<Row> rows{
      {std::nullopt, home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home / "Bureau"},
      {"  XDG_DESKTOP_DIR = \"/srv/desk top\"\n", "/srv/desk top"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\\\"\n", home / "My \"Desk\\"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home / ""},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", home.path()},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\nXDG_DESKTOP_DIR=\"$HOME\"\n", home.path()},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"relative\"\n", home / "a"},
      {"# XDG_DESKTOP_DIR=\"/commented\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEtown\"\n", home / "Desktop"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", home / "Desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user_dirs.value_or("(no file)"));
    // Clears the file of the row before. Removing a file that does not exist is no error, so the
    // first row passes here too.
    fs::remove(home / "config" / "user-dirs.dirs");
    if (row.user_dirs) write_file(home / "config" / "user-dirs.dirs", *row.user_dirs);
    Result<fs::path> folder = known_folder(KnownFolder::desktop);
    ASSERT_TRUE(folder) << folder.error().chain_text();
    EXPECT_EQ(*folder, row.expected);
  }
}

TEST_F(Shortcuts, UserDirsAreReadFromTheDefaultConfigFolder) {
  // With the variable unset, the file is looked for in .config below HOME.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n");
  Result<fs::path> folder = known_folder(KnownFolder::desktop);
  ASSERT_TRUE(folder) << folder.error().chain_text();
  EXPECT_EQ(*folder, home / "Pulpit");
}

TEST_F(Shortcuts, FoldersNeedAHomeOnlyWhereTheyUseIt) {
  // A relative HOME is treated just like a missing one, down to the same message.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedEnv no_home("HOME", value);
    {
      // With these two gone as well, both folders depend on HOME and both must fail.
      ScopedEnv data("XDG_DATA_HOME", std::nullopt);
      ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
      for (KnownFolder folder : {KnownFolder::start_menu, KnownFolder::desktop}) {
        Result<fs::path> found = known_folder(folder);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain_text(), "HOME is not set");
      }
    }
    // The overrides ended with the block above, so XDG_DATA_HOME is absolute again and the menu
    // folder needs no home.
    Result<fs::path> menu = known_folder(KnownFolder::start_menu);
    ASSERT_TRUE(menu) << menu.error().chain_text();
    EXPECT_EQ(*menu, home / "data" / "applications");

    // The file is found through XDG_CONFIG_HOME, but its value starts with $HOME, so the lookup
    // still fails. The absolute value written next needs no home and works.
    write_file(home / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    EXPECT_FALSE(known_folder(KnownFolder::desktop));
    write_file(home / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    Result<fs::path> desktop = known_folder(KnownFolder::desktop);
    ASSERT_TRUE(desktop) << desktop.error().chain_text();
    EXPECT_EQ(*desktop, fs::path("/srv/desk"));
  }
}

// ---- write_shortcut -------------------------------------------------------------------

TEST_F(Shortcuts, ExecPathIsQuotedAsDesktopEntriesRequire) {
  struct Row {
    std::string folder;     // below the home folder, whose path needs no quoting
    std::string exec_tail;  // what follows the home folder in the Exec value
    std::string path_tail;  // what follows it in the Path value
  };
  // Exec values are escaped twice. Quoting puts a backslash before a quote, backtick, dollar or
  // backslash, then the file format doubles each backslash: a dollar becomes two backslashes and a
  // dollar, and one backslash becomes four. Path gets only the second step, so one backslash
  // becomes two. A percent sign is doubled in Exec alone and does not call for quotes by itself.
  const std::vector<Row> rows{
      {"plain", "/plain/dunmarrow-launcher", "/plain"},
      {"with space", "/with space/dunmarrow-launcher\"", "/with space"},
      {"quote\"d", "/quote\\\\\"d/dunmarrow-launcher\"", "/quote\"d"},
      {"back\\slash", "/back\\\\\\\\slash/dunmarrow-launcher\"", "/back\\\\slash"},
      {"cost$HOME", "/cost\\\\$HOME/dunmarrow-launcher\"", "/cost$HOME"},
      {"tick`", "/tick\\\\`/dunmarrow-launcher\"", "/tick`"},
      {"100%", "/100%%/dunmarrow-launcher", "/100%"},
      {"50% off", "/50%% off/dunmarrow-launcher\"", "/50% off"},
      {"semi;colon", "/semi;colon/dunmarrow-launcher\"", "/semi;colon"},
      {"new\nline", "/new\\nline/dunmarrow-launcher\"", "/new\\nline"},
      {"Łódź", "/Łódź/dunmarrow-launcher", "/Łódź"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    fs::path target = home / row.folder / "dunmarrow-launcher";
    fs::path shortcut = home / "shortcuts" / "dunmarrow-launcher.desktop";
    ASSERT_TRUE(write_shortcut(shortcut, target));
    std::string entry = read_file(shortcut);
    // The table holds only the closing quote. The opening one belongs before the home folder, so
    // it is added here when the tail ends in a quote.
    bool quoted = row.exec_tail.ends_with('"');
    EXPECT_EQ(entry_key(entry, "Exec"), (quoted ? "\"" : "") + home.path().string() + row.exec_tail);
    EXPECT_EQ(entry_key(entry, "Path"), home.path().string() + row.path_tail);
    Validation valid = validate(shortcut, home.path());
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }
}

TEST_F(Shortcuts, ArgumentsAreWordsOfTheExecKey) {
  fs::path target = home / "plain" / "dunmarrow-launcher";
  fs::path shortcut = home / "shortcuts" / "dunmarrow-launcher.desktop";
  // Each argument is quoted on its own: the first needs nothing, while the second has a space and
  // a dollar and so gets quotes, a doubled percent sign and two backslashes.
  const std::vector<std::string> arguments{"--install-dir", (home / "Games 100%" / "D$").string()};
  ASSERT_TRUE(write_shortcut(shortcut, target, arguments));
  EXPECT_EQ(entry_key(read_file(shortcut), "Exec"),
            target.string() + " --install-dir \"" + home.path().string() + "/Games 100%%/D\\\\$\"");
  Validation valid = validate(shortcut, home.path());
  EXPECT_EQ(valid.exit_code, 0) << valid.output;

  // The byte 0xff cannot occur in UTF-8, so the text cannot go into the entry and the call fails.
  Status not_text = write_shortcut(shortcut, target, std::vector<std::string>{"--install-dir", "bad\xff"});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().chain_text(), "the shortcut's arguments is not UTF-8 text");
}

TEST_F(Shortcuts, PathsThatCannotBeWrittenInAShortcut) {
  fs::path shortcut = home / "shortcuts" / "dunmarrow-launcher.desktop";
  Status not_text = write_shortcut(shortcut, home / "bad\xff" / "dunmarrow-launcher");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().chain_text(), "the launcher's path is not UTF-8 text");
  // The bell is valid UTF-8, so a separate check has to refuse it. A newline is accepted, as the
  // quoting test shows, because the format has an escape for it.
  Status control = write_shortcut(shortcut, home / "bell\x07" / "dunmarrow-launcher");
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().chain_text(), "the launcher's path holds a control character");
  // Both calls failed before anything was created at the shortcut's path.
  EXPECT_FALSE(fs::exists(shortcut));
}

TEST_F(Shortcuts, RelativeTargetIsWrittenAsAFullPath) {
  fs::path shortcut = home / "shortcuts" / "dunmarrow-launcher.desktop";
  ASSERT_TRUE(write_shortcut(shortcut, "relative/dunmarrow-launcher"));
  // A relative target is resolved against the current folder at the time of writing, because the
  // entry may later be started from another one. The target need not exist.
  fs::path full = fs::current_path() / "relative" / "dunmarrow-launcher";
  EXPECT_EQ(entry_key(read_file(shortcut), "Path"), full.parent_path().string());
  EXPECT_THAT(read_file(shortcut), HasSubstr("Icon=" + (full.parent_path() / "dunmarrow-launcher.png").string()));
}

}  // namespace
}  // namespace launcher::shortcuts
