#include "system/system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "support/temp_dir.h"

namespace launcher::system {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::wait_for_file;
using test::write_file;

// Installs the stand-in game as the executable of `version` under `root`.
fs::path install_fake_game(const fs::path& root, std::string_view version) {
  // The path comes from game_executable, so the copy lands where spawn_game looks for the same
  // root and version.
  fs::path exe = game_executable(root, version);
  fs::create_directories(exe.parent_path());
  // copy_file carries the permission bits over too, so the copy can be executed without a further
  // step.
  fs::copy_file(FAKE_GAME_BINARY, exe, fs::copy_options::overwrite_existing);
  return exe;
}

// Sends this process's standard error into a file while it lives.
class StderrToFile {
 public:
  // The duplicate keeps the original stream reachable once descriptor 2 points at the file.
  explicit StderrToFile(const fs::path& path) : saved_(::dup(STDERR_FILENO)) {
    // O_TRUNC gives each redirect an empty file. After dup2 the extra descriptor can go, as
    // descriptor 2 holds the file open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Descriptor 2 must be restored before the duplicate is closed, or the original stream would be
  // lost.
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A shell script standing in for a desktop tool: it writes its arguments, one
// a line, to "<name>.args" beside itself, prints `output` and exits with `code`.
void write_tool(const fs::path& folder, const std::string& name, const std::string& output, int code) {
  // `output` becomes printf's format string, so a backslash and "n" in it print a newline; a
  // percent sign or single quote would change the script's meaning.
  fs::path script = folder / name;
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder / (name + ".args")).string() + "'\nprintf '" +
                         output + "'\nexit " + std::to_string(code) + "\n");
  // Without the execute bit the script would not be started as a program.
  fs::permissions(script, fs::perms::owner_all);
}

TEST(System, GameExecutableLayout) {
  EXPECT_EQ(game_executable("/games/dm", "1.2.3"), fs::path("/games/dm/versions/1.2.3/Dunmarrow/Dunmarrow.exe"));
}

TEST(System, AttachConsoleReportsWhetherStandardErrorIsOpen) {
  EXPECT_TRUE(attach_console(false));
  int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  // The result is kept and checked only after descriptor 2 is back; a file opened in this gap
  // could be given number 2.
  bool usable = attach_console(true);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_FALSE(usable);
}

TEST(System, SpawnGamePassesArgumentsAndCapturesBothStreams) {
  TempDir dir;
  fs::path root = dir / "root";
  fs::path exe = install_fake_game(root, "1.0");
  fs::path folder = exe.parent_path();
  LogCapture log;

  // First start: arguments, session, standard input and the shared output file.
  auto game = spawn_game(root, "1.0", std::vector<std::string>{"--name", "Sir Galahad", "", "ünïcode"});
  ASSERT_TRUE(game.has_value()) << game.error().chain_text();
  pid_t first_pid = game->pid();
  ASSERT_TRUE(wait_for_file(folder / "record.txt"));
  EXPECT_EQ(read_file(folder / "record.txt"),
            "session=own\nstdin=empty\narg=--name\narg=Sir Galahad\narg=\narg=ünïcode\n");
  // Two layers: the outer value says the query worked, the empty inner one that the game has not
  // ended. It cannot end normally yet, as it waits up to ten seconds for "stop".
  auto running = game->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  write_file(folder / "stop", "");
  auto ended = game->wait();
  ASSERT_TRUE(ended.has_value()) << ended.error().chain_text();
  EXPECT_EQ(ended->code, 7);
  EXPECT_EQ(ended->signal, 0);
  // Read after wait(), because the output is written after the record appears. The interleaving
  // survives only if both streams share one file position; separate ones would overwrite each
  // other.
  EXPECT_EQ(read_file(root / "game-output.log"), "out 1\nerr 1\nout 2\n");
  EXPECT_THAT(log.lines(),
              testing::Contains(LogCapture::Line{log::Level::info, "launcher::system",
                                                 fmt::format("started Dunmarrow 1.0 (PID {})", first_pid)}));

  // Second start: the earlier, longer output is gone.
  write_file(root / "game-output.log", std::string(10000, 'x'));
  // An old record would satisfy the wait below at once. "stop" is still there from the first
  // start, so this run ends without delay.
  fs::remove(folder / "record.txt");
  auto again = spawn_game(root, "1.0", {});
  ASSERT_TRUE(again.has_value()) << again.error().chain_text();
  ASSERT_TRUE(wait_for_file(folder / "record.txt"));
  write_file(folder / "stop", "");
  ASSERT_TRUE(again->wait().has_value());
  // The three lines take 18 bytes, so without truncation 9982 of the 10000 x's would still follow
  // them.
  EXPECT_EQ(read_file(root / "game-output.log"), "out 1\nerr 1\nout 2\n");
}

// Only Windows limits the length of a current folder: here a game folder
// far past Windows' 258 characters passes the check and the game starts there.
TEST(System, GameFolderOfAnyLengthIsStartedFrom) {
  TempDir dir;
  // Each turn adds 101 characters, a separator and a 100-character name, which stays below Linux's
  // limit of 255 bytes for one name.
  fs::path root = dir.path();
  while (root.native().size() < 400) root /= std::string(100, 'r');
  fs::path exe = install_fake_game(root, "1.0");
  ASSERT_GT(exe.parent_path().native().size(), 400u);
  Status checked = check_game_folder(root, "1.0");
  EXPECT_TRUE(checked) << checked.error().chain_text();
  auto game = spawn_game(root, "1.0", {});
  ASSERT_TRUE(game.has_value()) << game.error().chain_text();
  ASSERT_TRUE(wait_for_file(exe.parent_path() / "record.txt"));
  write_file(exe.parent_path() / "stop", "");
  ASSERT_TRUE(game->wait().has_value());
}

TEST(System, SpawnGameErrors) {
  TempDir dir;
  struct Case {
    fs::path root;
    std::string message;
    IoCategory category;
  };
  // This root exists, so the output file can be created and the failure comes from the absent
  // executable instead.
  fs::path no_exe = dir / "empty-root";
  fs::create_directories(no_exe);
  const Case cases[] = {
      // The output file comes first; its own error is returned unchanged.
      {dir / "missing-root", Error::from_errno(ENOENT).message(), IoCategory::not_found},
      {no_exe, "starting " + game_executable(no_exe, "2.0").string(), IoCategory::not_found},
  };
  for (const Case& c : cases) {
    auto game = spawn_game(c.root, "2.0", {});
    ASSERT_FALSE(game.has_value()) << c.root;
    EXPECT_EQ(game.error().message(), c.message);
    // The outer message may only say what was being started, so the io error is searched for
    // rather than expected outermost.
    const Error* io = game.error().find_kind(ErrorKind::io);
    ASSERT_NE(io, nullptr) << c.root;
    EXPECT_EQ(io->io_category(), c.category);
  }
}

TEST(System, FindRunningGamesComparesWholeComponents) {
  TempDir dir;
  // Linux reports a running program by its resolved path, so links in the temporary folder's path
  // are resolved before exact comparison.
  fs::path root = fs::canonical(dir.path()) / "root";
  fs::path exe = install_fake_game(root, "0.9");
  // The same executable under a folder whose name merely starts with "versions".
  fs::path copy_root = root / "versions-copy";
  // This lies at root/versions-copy/versions/0.9, so a plain text prefix of root/versions would
  // wrongly match it.
  fs::path copy = install_fake_game(copy_root, "0.9");

  auto game = spawn_game(root, "0.9", {});
  ASSERT_TRUE(game.has_value()) << game.error().chain_text();
  auto other = spawn_game(copy_root, "0.9", {});
  ASSERT_TRUE(other.has_value()) << other.error().chain_text();
  ASSERT_TRUE(wait_for_file(exe.parent_path() / "record.txt"));
  ASSERT_TRUE(wait_for_file(copy.parent_path() / "record.txt"));

  EXPECT_THAT(find_running_games(root), testing::ElementsAre(exe));
  EXPECT_THAT(find_running_games(copy_root), testing::ElementsAre(copy));
  EXPECT_THAT(find_running_games(dir / "nothing-here"), testing::IsEmpty());

  write_file(exe.parent_path() / "stop", "");
  write_file(copy.parent_path() / "stop", "");
  ASSERT_TRUE(game->wait().has_value());
  ASSERT_TRUE(other->wait().has_value());
  EXPECT_THAT(find_running_games(root), testing::IsEmpty());
}

TEST(System, ReadFileTail) {
  TempDir dir;
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string contents;
    std::size_t max_bytes;
    std::string tail;
  };
  // "x…y" is five bytes. The last four hold the whole "…"; the last three start with two stray
  // continuation bytes, each replaced by three, so the tail is seven bytes long although max_bytes
  // is 3.
  const Case cases[] = {
      {"0123456789", 4000, "0123456789"},     {"0123456789", 4, "6789"}, {"0123456789", 0, ""},
      {"x\xE2\x80\xA6y", 4, "\xE2\x80\xA6y"},  // the whole "…"
      {"x\xE2\x80\xA6y", 3, r + r + "y"},      // cut through "…"
      {"ok \xFF\n", 4000, "ok " + r + "\n"},   // a byte that is never UTF-8
  };
  for (const Case& c : cases) {
    write_file(dir / "out.log", c.contents);
    EXPECT_EQ(read_file_tail(dir / "out.log", c.max_bytes), c.tail) << testing::PrintToString(c.contents);
  }
  // A missing file gives an empty tail rather than an error.
  EXPECT_EQ(read_file_tail(dir / "missing.log", 4000), "");
}

TEST(System, OpenPathRunsTheOpenerWithOneArgument) {
  TempDir dir;
  // With only this folder on PATH, an opener installed on the machine cannot be found.
  ScopedEnv path("PATH", dir.path().string());
  struct Case {
    std::optional<int> exit_code;  // none: no opener installed
    bool ok;
  };
  for (const Case& c : {Case{0, true}, Case{4, false}, Case{std::nullopt, false}}) {
    fs::remove(dir / "xdg-open");
    // Arguments left by an earlier case would otherwise pass for this one's.
    fs::remove(dir / "xdg-open.args");
    if (c.exit_code) write_tool(dir.path(), "xdg-open", "", *c.exit_code);
    // A long wait: these openers end at once, and a slow machine must not turn a failure into success.
    Status opened = open_path("/games/my folder", std::chrono::seconds(60));
    EXPECT_EQ(opened.has_value(), c.ok) << c.exit_code.value_or(-1);
    if (!opened) {
      EXPECT_EQ(opened.error().chain_text(), "could not open /games/my folder");
    }
    if (c.exit_code) {
      // One line for a path with a space shows that it arrived as a single argument.
      EXPECT_EQ(read_file(dir / "xdg-open.args"), "/games/my folder\n");
    }
  }
}

TEST(System, OpenPathDoesNotWaitForAnOpenerThatStaysInTheForeground) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  fs::path stop = dir / "stop";
  // Stays until told to stop, ten seconds at most.
  const std::string args = (dir / "xdg-open.args").string();
  // /bin/mv and /bin/sleep are spelled out because PATH holds only the test folder. The move puts
  // the arguments in place complete, and 500 rounds of 0.02 seconds make the ten-second limit.
  write_file(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".tmp'\n/bin/mv '" + args + ".tmp' '" +
                                   args + "'\ni=0\nwhile [ ! -e '" + stop.string() +
                                   "' ] && [ $i -lt 500 ]; do /bin/sleep 0.02; i=$((i+1)); done\n");
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  // The opener is still running after 50 ms, and that counts as success.
  EXPECT_TRUE(open_path("https://127.0.0.1/guide/", std::chrono::milliseconds(50)).has_value());
  EXPECT_TRUE(wait_for_file(dir / "xdg-open.args"));
  EXPECT_EQ(read_file(dir / "xdg-open.args"), "https://127.0.0.1/guide/\n");
  write_file(stop, "");
}

TEST(System, PickFolderUsesTheFirstDialogToolFound) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  // With Wayland unset, DISPLAY alone decides whether there is a graphical session.
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  struct Case {
    std::string tool;
    int code;
    bool display;
    std::optional<fs::path> chosen;
    std::string args;
  };
  // The tool prints a folder even when it exits with 1, so that case shows the exit code overrides
  // the output. Empty `args` means the tool must not have run, since a missing file reads as
  // empty.
  const Case cases[] = {
      {"zenity", 0, true, fs::path("/home/p/My Games"),
       "--file-selection\n--directory\n--title=Install DunMarrow in\n"},
      {"zenity", 1, true, std::nullopt, "--file-selection\n--directory\n--title=Install DunMarrow in\n"},
      {"kdialog", 0, true, fs::path("/home/p/My Games"), "--title\nInstall DunMarrow in\n--getexistingdirectory\n"},
      {"zenity", 0, false, std::nullopt, ""},  // no graphical session: nothing is started
      {"", 0, true, std::nullopt, ""},         // no dialog tool at all
  };
  for (const Case& c : cases) {
    // Both tools are removed, or a zenity from an earlier case could be picked in the kdialog
    // case.
    for (const char* name : {"zenity", "kdialog", "zenity.args", "kdialog.args"}) fs::remove(dir / name);
    if (!c.tool.empty()) write_tool(dir.path(), c.tool, "/home/p/My Games\\n", c.code);
    ScopedEnv display("DISPLAY", c.display ? std::optional<std::string>(":99") : std::nullopt);
    EXPECT_EQ(pick_folder("Install DunMarrow in"), c.chosen) << c.tool << " " << c.code;
    if (!c.tool.empty()) {
      EXPECT_EQ(read_file(dir / (c.tool + ".args")), c.args) << c.tool;
    }
  }
}

TEST(System, ErrorBoxIsLoggedAndShownOrWrittenToStandardError) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  // The angle brackets would show up as a difference if the text were escaped or treated as markup
  // on its way.
  const std::string text = "HOME is <not> set";
  struct Case {
    bool display;
    std::string zenity_args;  // empty: zenity must not run
    std::string stderr_text;
  };
  const Case cases[] = {
      {true, "--error\n--no-markup\n--title=DunMarrow launcher\n--text=" + text + "\n", ""},
      {false, "", "DunMarrow launcher: " + text + "\n"},
  };
  // zenity stays installed for both cases, so without a display it is the missing session that
  // keeps it from running.
  write_tool(dir.path(), "zenity", "", 0);
  for (const Case& c : cases) {
    fs::remove(dir / "zenity.args");
    ScopedEnv display("DISPLAY", c.display ? std::optional<std::string>(":99") : std::nullopt);
    LogCapture log;
    {
      // The inner scope restores standard error before the checks, so their own output cannot land
      // in the file being compared.
      StderrToFile redirect(dir / "stderr.txt");
      show_error_box("DunMarrow launcher", text);
    }
    EXPECT_EQ(read_file(dir / "zenity.args"), c.zenity_args);
    EXPECT_EQ(read_file(dir / "stderr.txt"), c.stderr_text);
    // ElementsAre demands exactly one log line, whichever way the message was shown.
    EXPECT_THAT(log.lines(), testing::ElementsAre(LogCapture::Line{log::Level::error, "launcher::system",
                                                                   "DunMarrow launcher: " + text}));
  }
}

}  // namespace
}  // namespace launcher::system
