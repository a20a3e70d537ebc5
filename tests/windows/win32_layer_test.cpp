// The Win32 platform layer on its own: the instance lock that keeps its
// file's name, errors in Windows' own words, replacing files by moving, long
// paths, starting the game detached with its arguments in its own folder,
// finding it running, the console, and the command line and environment read
// in UTF-16.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/startup.h"
#include "core/utf8.h"
#include "core/win32.h"
#include "engine/instance_lock.h"
#include "engine/monitor.h"
#include "install/files.h"
#include "install/release.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/system.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Win32InstanceLock, HeldFileCanNeitherBeRenamedNorDeleted) {
  test::TempDir root;
  const fs::path lock_file = root / "launcher.lock";
  Result<engine::InstanceLock> first = engine::acquire_console_lock(root.path());
  ASSERT_TRUE(first.has_value()) << first.error().chain_text();

  // A second handle in the same process conflicts as another launcher would.
  Result<engine::InstanceLock> second = engine::acquire_console_lock(root.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), engine::CONSOLE_LOCK_BUSY);
  EXPECT_EQ(second.error().cause(), nullptr) << "a plain conflict has no cause";

  // A renamed or deleted lock file would let a second launcher make and lock
  // a fresh one of that name; while it is held, both are refused.
  EXPECT_FALSE(MoveFileExW(lock_file.c_str(), (root / "moved.lock").c_str(), 0)) << "the held file was renamed";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(lock_file.c_str())) << "the held file was deleted";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(fs::is_regular_file(lock_file));
  EXPECT_FALSE(fs::exists(root / "moved.lock"));
  EXPECT_FALSE(engine::acquire_console_lock(root.path()).has_value());

  // Let go, the lock is free at once and the file is anybody's again.
  first = fail("released");
  Result<engine::InstanceLock> third = engine::acquire_console_lock(root.path());
  ASSERT_TRUE(third.has_value()) << third.error().chain_text();
  third = fail("released");
  EXPECT_TRUE(DeleteFileW(lock_file.c_str())) << GetLastError();
}

// What std::filesystem asked Windows itself comes as Windows' own error
// numbers, which must be worded by Windows: read as errno values they are
// other errors (32, a sharing violation, is EPIPE). What it asked the C
// runtime comes as errno values, worded by the C runtime.
TEST(Win32Errors, FilesystemErrorsGetTheirSystemsWordingAndKind) {
  test::TempDir folder;
  const fs::path held = folder / "held.bin";
  test::write_file(held, "x");
  HANDLE unshared =
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(unshared, INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    const char* what;
    std::function<void(std::error_code&)> fails;
    const std::error_category& category;
    Error expected;
  };
  const Case cases[] = {
      {"a link to a missing file", [&](std::error_code& ec) { fs::create_hard_link(folder / "missing", folder / "link", ec); },
       std::system_category(), win32::error_from(ERROR_FILE_NOT_FOUND)},
      {"removing a file another program holds", [&](std::error_code& ec) { (void)fs::remove(held, ec); },
       std::system_category(), win32::error_from(ERROR_SHARING_VIOLATION)},
      {"the size of a missing file", [&](std::error_code& ec) { (void)fs::file_size(folder / "missing", ec); },
       std::generic_category(), Error::from_errno(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    c.fails(ec);
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec.category(), c.category) << ec.category().name() << " " << ec.value();
    const Error error = Error::from_error_code(ec);
    EXPECT_EQ(error.message(), c.expected.message());
    EXPECT_EQ(error.kind(), ErrorKind::io);
    EXPECT_EQ(error.io_category(), c.expected.io_category());
  }
  EXPECT_EQ(win32::error_from(ERROR_FILE_NOT_FOUND).io_category(), IoCategory::not_found);
  EXPECT_EQ(win32::error_from(ERROR_SHARING_VIOLATION).io_category(), IoCategory::permission_denied);
  CloseHandle(unshared);
}

TEST(Win32Files, ReplaceByMoveLeavesTheNewContentsAndNoTemporaryFile) {
  test::TempDir folder;
  const fs::path target = folder / "current";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  // The second write meets an existing file, so this covers replacing as well as creating.
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(test::read_file(target), "new");

  test::write_file(folder / "staged", "staged");
  ASSERT_TRUE(install::rename_path(folder / "staged", target));
  EXPECT_EQ(test::read_file(target), "staged");
  // The folder must hold exactly one name. A temporary file left by either atomic write, or a
  // "staged" that was copied instead of moved, would show up here as a second entry.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"current"});
}

TEST(Win32Files, PathsLongerThan260CharactersWork) {
  test::TempDir folder;
  fs::path deep = folder.path();
  // Twelve names of 30 characters, each with its separator, add 12 × 31 = 372 characters to the
  // temporary folder's path. The whole is therefore past 260 wherever that folder lies, while each
  // single name stays well within the limit for one component.
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(install::make_folders(deep));
  EXPECT_TRUE(install::is_real_folder(deep));
  ASSERT_TRUE(write_file_atomically(deep / "settings.json", "{}"));
  Result<UniqueFd> created = install::create_new_file(deep / "file.bin", false);
  ASSERT_TRUE(created.has_value()) << created.error().chain_text();
  ASSERT_TRUE(write_all(created->get(), "bytes"));
  // The descriptor is moved into the call, so `created` must not be used after this line.
  ASSERT_TRUE(install::flush_and_close(std::move(*created)));
  EXPECT_TRUE(install::is_existing_file(deep / "file.bin"));
  Result<std::string> read = read_whole_file(deep / "settings.json");
  ASSERT_TRUE(read.has_value()) << read.error().chain_text();
  EXPECT_EQ(*read, "{}");
  // Starts at the outermost of the twelve folders, so the removal itself has to walk down through
  // paths longer than 260 characters to reach the two files.
  Status removed = install::remove_tree(folder / std::string(30, 'a'));
  EXPECT_TRUE(removed) << removed.error().chain_text();
}

// A version folder with the sample game as its executable.
fs::path install_sample_game(const fs::path& root, const std::string& version) {
  // The path has the form versions/1.0/Dunmarrow/Dunmarrow.exe under the root. copy_file throws
  // when its target exists, so call this once for each root and version.
  const fs::path exe = system::game_executable(root, version);
  fs::create_directories(exe.parent_path());
  fs::copy_file(SAMPLE_GAME, exe);
  return exe;
}

TEST(Win32Game, StartsDetachedWithItsArgumentsAndOutputAndReportsTheExitCode) {
  test::TempDir root;
  install_sample_game(root.path(), "1.0");
  // Seven arguments, counted from 1 in the game's output, so "two words" is arg 3. They cover what
  // Windows command-line quoting must preserve: a space, an inner quote, a trailing backslash and
  // an empty argument. The last, non-ASCII one is checked through the count alone.
  const std::vector<std::string> args{
      "--sample-lifetime-ms=0", "--sample-exit-code=3", "two words", "quote\"inside", "trailing\\", "", "ünïcødé"};
  Result<system::GameProcess> game = system::spawn_game(root.path(), "1.0", args);
  ASSERT_TRUE(game.has_value()) << game.error().chain_text();
  // The output file is read after the game has ended, so its lines are complete by then.
  Result<system::GameExit> exit = game->wait();
  ASSERT_TRUE(exit.has_value()) << exit.error().chain_text();
  EXPECT_EQ(exit->code, 3);
  const std::string output = system::read_file_tail(root / "game-output.log", 4000);
  EXPECT_NE(output.find("7 argument(s)"), std::string::npos) << output;
  EXPECT_NE(output.find("arg 3: [two words]"), std::string::npos) << output;
  EXPECT_NE(output.find("arg 4: [quote\"inside]"), std::string::npos) << output;
  EXPECT_NE(output.find("arg 5: [trailing\\]"), std::string::npos) << output;
  EXPECT_NE(output.find("arg 6: []"), std::string::npos) << output;

  // A second start empties the output file first.
  const std::vector<std::string> quick{"--sample-lifetime-ms=0"};
  Result<system::GameProcess> again = system::spawn_game(root.path(), "1.0", quick);
  ASSERT_TRUE(again.has_value()) << again.error().chain_text();
  ASSERT_TRUE(again->wait().has_value());
  const std::string second = system::read_file_tail(root / "game-output.log", 4000);
  EXPECT_NE(second.find("1 argument(s)"), std::string::npos) << second;
  EXPECT_EQ(second.find("two words"), std::string::npos) << second;
}

// The folder the game reports as its current one, from its output.
std::string reported_folder(const std::string& output) {
  const std::size_t start = output.find("folder: [");
  const std::size_t end = output.find("]\r\n", start);  // the game writes Windows line ends
  if (start == std::string::npos || end == std::string::npos) return "(none reported)";
  return output.substr(start + 9, end - start - 9);
}

// Windows' current-folder machinery takes no \\?\ paths: the game is started
// in its own folder written the way programs show it.
TEST(Win32Game, StartsInItsOwnFolderWithoutTheLongPathPrefix) {
  test::TempDir root;
  const fs::path exe = install_sample_game(root.path(), "1.0");
  const std::vector<std::string> quick{"--sample-lifetime-ms=0"};
  Result<system::GameProcess> game = system::spawn_game(root.path(), "1.0", quick);
  ASSERT_TRUE(game.has_value()) << game.error().chain_text();
  ASSERT_TRUE(game->wait().has_value());
  const std::string output = system::read_file_tail(root / "game-output.log", 4000);
  EXPECT_EQ(reported_folder(output), path_text(fs::absolute(exe.parent_path()))) << output;
}

// A root whose game folder root/versions/1.0/Dunmarrow has exactly
// `characters` characters, made of a few folders below `base`.
fs::path root_with_game_folder_of(const fs::path& base, std::size_t characters) {
  constexpr std::size_t kBelowRoot = std::string_view("\\versions\\1.0\\Dunmarrow").size();
  fs::path root = fs::absolute(base);
  while (root.native().size() + kBelowRoot < characters) {
    const std::size_t missing = characters - kBelowRoot - root.native().size();
    // A separator and a name of at most 200 characters, never leaving a single one missing.
    root /= std::string(missing <= 201 ? missing - 1 : std::min<std::size_t>(200, missing - 3), 'r');
  }
  return root;
}

// A process's current folder holds at most MAX_PATH - 2 characters (the
// trailing backslash and the terminating null take the rest): a game folder
// of that length passes, and past it the game is refused in plain words
// before anything is started. (Wine itself starts no program whose path
// has more than 255 characters, so the game is not started from there.)
TEST(Win32Game, GameFolderTooLongForACurrentFolderIsRefusedInPlainWords) {
  for (const std::size_t characters : {std::size_t{258}, std::size_t{259}, std::size_t{300}}) {
    SCOPED_TRACE(characters);
    test::TempDir base;
    const fs::path root = root_with_game_folder_of(base.path(), characters);
    const fs::path exe = install_sample_game(root, "1.0");
    ASSERT_EQ(exe.parent_path().native().size(), characters);

    const Status checked = system::check_game_folder(root, "1.0");
    if (characters <= 258) {
      EXPECT_TRUE(checked) << checked.error().chain_text();
      continue;
    }
    const std::string expected = fmt::format(
        "the install folder's path is too long for Windows to start the game from it: the game's folder (the "
        "install folder, then versions\\1.0\\Dunmarrow) would have {} characters, and Windows allows at most 258. "
        "Choose an install folder with a shorter path",
        characters);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().chain_text(), expected);
    const std::vector<std::string> quick{"--sample-lifetime-ms=0"};
    Result<system::GameProcess> game = system::spawn_game(root, "1.0", quick);
    ASSERT_FALSE(game.has_value());
    EXPECT_EQ(game.error().chain_text(), expected);
    EXPECT_FALSE(fs::exists(root / "game-output.log")) << "nothing was started";
  }
}

// The folder is checked before anything is downloaded: the release server
// here does not even listen.
TEST(Win32Game, TooLongInstallFolderIsRefusedBeforeTheDownload) {
  test::TempDir base;
  const fs::path root = root_with_game_folder_of(base.path(), 259);
  manifest::Manifest m;
  m.version = "1.0";
  m.platforms["windows"] = manifest::Artifact{.file = "Dunmarrow-Windows.zip", .sha256 = std::string(64, '0'), .size = 10};
  Result<manifest::BaseUrl> url = manifest::validate_base_url("http://127.0.0.1:9/downloads/");
  ASSERT_TRUE(url.has_value());
  struct Silent final : ProgressReporter {
    void set_phase(TaskPhase) override {}
    void progress(std::uint64_t, std::uint64_t) override {}
    bool is_cancelled() const override { return false; }
  } reporter;
  Result<install::Pointer> installed = install::install_release(root, *url, m, std::nullopt, reporter);
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message().starts_with("the install folder's path is too long"))
      << installed.error().chain_text();
  EXPECT_FALSE(fs::exists(root / "downloads"));
  Status repaired = install::reinstall_release(root, *url, m, reporter);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().message(), installed.error().message());
}

TEST(Win32Game, MissingExecutableIsNamedInTheError) {
  test::TempDir root;
  Result<system::GameProcess> game = system::spawn_game(root.path(), "9.9", {});
  ASSERT_FALSE(game.has_value());
  EXPECT_TRUE(game.error().message().starts_with("starting ")) << game.error().chain_text();
  EXPECT_NE(game.error().message().find("Dunmarrow.exe"), std::string::npos);
  // The message names the program; the reason the system gave is kept apart, as the cause.
  ASSERT_NE(game.error().cause(), nullptr);
}

TEST(Win32Game, RunningGamesAreFoundUnderVersionsOnly) {
  test::TempDir root;
  const fs::path exe = install_sample_game(root.path(), "1.0");
  fs::create_directories(root / "elsewhere");
  fs::copy_file(exe, root / "elsewhere" / "Dunmarrow.exe");

  // Twenty seconds keeps both games alive through the search; the test ends them itself further
  // down.
  const std::vector<std::string> lasting{"--sample-lifetime-ms=20000"};
  Result<system::GameProcess> inside = system::spawn_game(root.path(), "1.0", lasting);
  ASSERT_TRUE(inside.has_value()) << inside.error().chain_text();
  test::TempDir other_root;
  fs::create_directories(other_root / "versions" / "1.0" / "Dunmarrow");
  fs::copy_file(exe, system::game_executable(other_root.path(), "1.0"));
  // The same program runs from a second root at the same time. Finding exactly one game below
  // shows that the search goes by folder, not by the program's name.
  Result<system::GameProcess> outside = system::spawn_game(other_root.path(), "1.0", lasting);
  ASSERT_TRUE(outside.has_value());

  std::vector<fs::path> found;
  // A started process may not be visible at once, so the search is repeated. `found` keeps the
  // list of the last pass for the checks that follow.
  EXPECT_TRUE(test::wait_until(
      [&] {
        found = system::find_running_games(root.path());
        return !found.empty();
      },
      20s));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename(), "Dunmarrow.exe");
  EXPECT_NE(found[0].parent_path().parent_path().filename(), "elsewhere");
  EXPECT_EQ(found[0].parent_path().parent_path().filename(), "1.0");

  // TerminateProcess returns before the process is gone, so each game is waited for. Both are
  // ended before the temporary roots go, since Windows refuses to delete the file of a running
  // program.
  for (system::GameProcess* game : {&*inside, &*outside}) {
    TerminateProcess(reinterpret_cast<HANDLE>(game->native_handle()), 1);
    ASSERT_TRUE(game->wait().has_value());
  }
  EXPECT_TRUE(test::wait_until([&] { return system::find_running_games(root.path()).empty(); }, 20s));
}

TEST(Win32Launcher, SuccessorIsWatchedEndedAndReleased) {
  const std::vector<std::string> lasting{"--sample-lifetime-ms=20000"};
  Result<system::Successor> started = system::start_detached(SAMPLE_GAME, lasting);
  ASSERT_TRUE(started.has_value()) << started.error().chain_text();
  ASSERT_NE(started->native_handle(), 0);
  // The test opens a handle of its own before end(), because the successor's cannot be relied on
  // afterwards. Holding it also keeps the process id from being reused.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(started->pid()));
  ASSERT_NE(process, nullptr);
  // try_wait has three answers: an error when there is nothing to watch, an empty optional while
  // the program runs, and the exit code once it has ended.
  Result<std::optional<system::GameExit>> running = started->try_wait();
  ASSERT_TRUE(running.has_value()) << running.error().chain_text();
  EXPECT_FALSE(running->has_value()) << "it runs on its own";
  started->end();
  // With a timeout of 0 the wait only asks for the present state, so an end() that returned early
  // would fail here.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "ended before end() returns";
  CloseHandle(process);
  EXPECT_FALSE(started->try_wait().has_value()) << "nothing left to watch";

  // One that ends by itself gives its exit code once.
  const std::vector<std::string> quick{"--sample-lifetime-ms=0", "--sample-exit-code=3"};
  Result<system::Successor> ends = system::start_detached(SAMPLE_GAME, quick);
  ASSERT_TRUE(ends.has_value()) << ends.error().chain_text();
  std::optional<system::GameExit> exit;
  ASSERT_TRUE(test::wait_until(
      [&] {
        Result<std::optional<system::GameExit>> waited = ends->try_wait();
        // The exit code is handed out once and later calls give an error, so it must be stored on
        // the pass that sees it.
        if (waited && *waited) exit = **waited;
        return exit.has_value();
      },
      20s));
  EXPECT_EQ(exit->code, 3);
  EXPECT_FALSE(ends->try_wait().has_value());

  // Released, it runs on.
  Result<system::Successor> released = system::start_detached(SAMPLE_GAME, lasting);
  ASSERT_TRUE(released.has_value()) << released.error().chain_text();
  // PROCESS_TERMINATE is asked for as well, since after release() this handle is the test's means
  // of ending the program.
  process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(released->pid()));
  ASSERT_NE(process, nullptr);
  released->release();
  EXPECT_EQ(released->native_handle(), 0);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "released, it runs on";
  TerminateProcess(process, 0);
  CloseHandle(process);
}

TEST(Win32Launcher, StartDetachedNamesAProgramThatCannotStart) {
  test::TempDir folder;
  Result<system::Successor> missing = system::start_detached(folder / "missing.exe", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("starting ")) << missing.error().chain_text();
  EXPECT_TRUE(missing.error().message().ends_with("missing.exe")) << missing.error().chain_text();
  ASSERT_NE(missing.error().cause(), nullptr);
}

TEST(Win32Launcher, InstalledLauncherAndCurrentExecutable) {
  EXPECT_EQ(system::installed_launcher("C:\\Games\\Dunmarrow").filename(), "DunmarrowLauncher.exe");
  std::optional<fs::path> self = system::current_executable();
  ASSERT_TRUE(self.has_value());
  // Tied to the name of the test program: renaming its build target means changing this line.
  EXPECT_EQ(self->filename(), "win32_tests.exe");
  EXPECT_TRUE(system::same_file(*self, *self));
  EXPECT_FALSE(system::same_file(*self, SAMPLE_GAME));
}

TEST(Win32Console, AttachingKeepsStandardStreamsThatAlreadyWork) {
  // The tests run with their output captured, as the launcher does when
  // started from a console with redirected output.
  EXPECT_TRUE(system::attach_console(false));
  // Descriptor 2 is standard error. An empty write adds nothing to the captured output.
  EXPECT_TRUE(write_all(2, ""));
}

// Before Windows 10 1903 the manifest's UTF-8 code page is not honoured, and
// the C runtime's narrow environment is in the system's code page (1252
// here: this test program has no manifest). The launcher asks in UTF-16.
TEST(Win32Startup, EnvironmentValuesArriveAsUtf8WhateverTheCodePage) {
  ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "the test needs a code page other than UTF-8";
  struct Case {
    std::wstring value;
    std::string text;  // as the launcher reads it
    bool is_text;
  };
  const Case cases[] = {
      {L"C:\\Users\\Jos\u00e9\\AppData", "C:\\Users\\Jos\xC3\xA9\\AppData", true},  // in code page 1252
      {L"C:\\Users\\\u017Cu\u0142w \u6E38\u620F", "C:\\Users\\\xC5\xBCu\xC5\x82w \xE6\xB8\xB8\xE6\x88\x8F", true},  // outside it
      {L"\U0001F600", "\xF0\x9F\x98\x80", true},  // a surrogate pair
      {L"", "", true},
      // An unpaired surrogate keeps its own three bytes, which are no UTF-8.
      {std::wstring{L'a', wchar_t{0xD800}, L'b'}, "a\xED\xA0\x80" "b", false},
  };
  const EnvLookup env = process_environment();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    ASSERT_TRUE(SetEnvironmentVariableW(L"DUNMARROW_TEST_VALUE", c.value.c_str()));
    const std::optional<std::string> read = env("DUNMARROW_TEST_VALUE");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.text);
    EXPECT_EQ(is_valid_utf8(*read), c.is_text);
    // A path taken from it names the very same file name.
    EXPECT_EQ(path_from_os_string(*read).native(), c.value);
  }
  ASSERT_TRUE(SetEnvironmentVariableW(L"DUNMARROW_TEST_VALUE", nullptr));
  EXPECT_EQ(env("DUNMARROW_TEST_VALUE"), std::nullopt);

  // A download URL that is no text falls back to the default without an error.
  const std::wstring not_text{L'h', wchar_t{0xDC00}};
  ASSERT_TRUE(SetEnvironmentVariableW(L"DUNMARROW_DOWNLOAD_URL", not_text.c_str()));
  Result<StartupOptions> parsed = parse_startup(std::vector<std::string>{"launcher"}, env);
  ASSERT_TRUE(SetEnvironmentVariableW(L"DUNMARROW_DOWNLOAD_URL", nullptr));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().chain_text();
  EXPECT_EQ(parsed->base_url, DEFAULT_BASE_URL);
}

// Game arguments are the system's strings, passed on unchanged, even those
// that are no text.
TEST(Win32Startup, UnpairedSurrogatesReachTheGameUnchanged) {
  const std::wstring arg{L'x', wchar_t{0xDBFF}};
  const std::vector<std::string> args{win32::narrow_os_text(arg)};
  EXPECT_EQ(win32::argument_line(args), arg);
}

TEST(Win32ExitStatus, NtstatusCodesAreShownInHexadecimalWithTheirName) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  // Three forms are expected: small codes in decimal, known NTSTATUS codes in hexadecimal with
  // their name, and an unnamed one, 0xe0000001, in hexadecimal alone.
  for (const Case& c : {Case{0, "exit code: 0"}, Case{3, "exit code: 3"},
                        Case{0xC0000005u, "exit code: 0xc0000005 (STATUS_ACCESS_VIOLATION)"},
                        Case{0xC00000FDu, "exit code: 0xc00000fd (STATUS_STACK_OVERFLOW)"},
                        Case{0xE0000001u, "exit code: 0xe0000001"}}) {
    // GameExit keeps the code as an int, so 0xC0000005 arrives as -1073741819. The text must come
    // from the same 32 bits read as unsigned, not from the negative number.
    EXPECT_EQ(engine::exit_status_text(system::GameExit{.code = static_cast<int>(c.code), .signal = 0}), c.text);
  }
}

}  // namespace
}  // namespace launcher
