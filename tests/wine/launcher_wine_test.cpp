// The launcher's own update and its installation on the Windows build, end to
// end under Wine: a launcher with the real entry and engine (its window a
// script, the Windows build's programs/scripted_window.cpp) runs from a
// folder of the test, against a loopback server that announces launcher 4.
// The Windows stand-in launcher is the newer launcher: it records its
// arguments and takes the instance lock, or, without a record to write, ends
// at once. This program runs on Linux; the Windows build's test list starts
// it with the places of its programs:
//   WINE_PROGRAM        wine64
//   SCRIPTED_LAUNCHER   the launcher whose window is a script
//   WINDOWS_STAND_IN    the stand-in launcher built for Windows
//   READ_SHORTCUT       reads DunMarrow.lnk back through the shell
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/sha256.h"
#include "support/child_process.h"
#include "support/launcher_notices.h"
#include "support/release_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wine/wine_paths.h"

namespace launcher::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view NEW_FILE = "DunmarrowLauncher-v4.exe";

// What the shell reads back from one DunMarrow.lnk (READ_SHORTCUT's lines).
struct Shortcut {
  bool missing = true;
  std::string target, folder, description, icon;
  std::vector<std::string> args;
};

// The same file for Windows: the drive letter and the case of names do not matter.
bool same_windows_path(std::string a, std::string b) {
  for (std::string* text : {&a, &b}) {
    if (text->starts_with("\\\\?\\")) text->erase(0, 4);
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a == b;
}

class WineLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = setting("WINE_PROGRAM");
    scripted_ = setting("SCRIPTED_LAUNCHER");
    stand_in_ = setting("WINDOWS_STAND_IN");
    reader_ = setting("READ_SHORTCUT");
    if (HasFailure()) GTEST_SKIP();
    original_ = read_file(scripted_);
    successor_ = read_file(stand_in_);
  }

  // The player closes every scripted launcher of this test (one that was
  // handed over to included); stand-ins end once their record is read away.
  void TearDown() override {
    test::write_file(close_file(), "");
    std::error_code ignored;
    fs::remove(record_, ignored);
    for (auto& child : children_) {
      if (child) (void)child->wait(30s);
    }
    end_wine_processes_under(tmp_.path());
  }

  fs::path close_file() const { return tmp_ / "close"; }

  // Puts the scripted launcher at `exe`.
  void place_launcher(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(scripted_, exe, fs::copy_options::overwrite_existing);
  }

  // Serves a release announcing launcher `version` with `bytes` as the
  // Windows launcher file, described by `listed` (those bytes unless given).
  void announce(std::uint32_t version, const std::string& bytes, std::optional<std::string> listed = std::nullopt) {
    const std::string described = listed.value_or(bytes);
    std::string manifest = fmt::format(
        R"({{"schema": 1, "version": "1.0", "date": "2026-11-02", "launcher": {}, )"
        R"("platforms": {{"windows": {{"file": "Dunmarrow-Windows.zip", "sha256": "{}", "size": 1}}}})",
        version, std::string(64, '0'));
    if (version > LAUNCHER_VERSION) {
      manifest += fmt::format(R"(, "launchers": {{"windows": {{"file": "{}", "sha256": "{}", "size": {}}}}})",
                              NEW_FILE, sha256_hex(described), described.size());
    }
    server_.put("/downloads/manifest.json", manifest + "}");
    server_.put("/downloads/" + std::string(NEW_FILE), bytes);
  }

  // The launcher at `exe` started as the player (or a hand-over) starts it,
  // with the environment that the successors record into.
  ChildProcess& start(const fs::path& exe, const fs::path& root, const std::vector<std::string>& extra = {},
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> args{wine_, exe.string()};
    for (const std::string& arg : own_args(root)) args.push_back(arg);
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--", "-windowed"});
    children_.push_back(std::make_unique<ChildProcess>(wine_, args, test::ChildOptions{.env = environment(root, env), .fd3 = std::nullopt}));
    return *children_.back();
  }

  std::vector<std::string> own_args(const fs::path& root) const {
    return {"--install-dir", windows_path(root), "--base-url", server_.base_url()};
  }

  std::vector<std::string> environment(const fs::path& root,
                                       std::map<std::string, std::optional<std::string>> changes) const {
    changes.try_emplace("STAND_IN_RECORD", windows_path(record_));
    changes.try_emplace("STAND_IN_LOCK", windows_path(root / "launcher.lock"));
    changes.try_emplace("DUNMARROW_SCRIPT_CLOSE", windows_path(close_file()));
    // The launcher's own variables would override the command line under test.
    changes.try_emplace("DUNMARROW_INSTALL_DIR", std::nullopt);
    changes.try_emplace("DUNMARROW_DOWNLOAD_URL", std::nullopt);
    // Wine's menu builder would copy Start Menu shortcuts into the Linux menus.
    changes.try_emplace("WINEDLLOVERRIDES", "winemenubuilder.exe=d");
    changes.try_emplace("WINEDEBUG", "-all");
    return test::environment_with(changes);
  }

  // Whether a launcher holds the instance lock of `root`, asked as Windows
  // sees it: a stand-in started to try it finds it busy.
  bool lock_held(const fs::path& root) {
    const fs::path probe = tmp_ / "lock-probe";
    test::ChildResult tried = test::run_child(
        wine_, {wine_, stand_in_},
        {.env = environment(root, {{"STAND_IN_RECORD", windows_path(probe)}}), .fd3 = std::nullopt}, 60s);
    std::optional<test::StandInRecord> record = test::wait_for_stand_in(probe, 1s);
    EXPECT_TRUE(tried.exit && record) << tried.err;
    return record && record->lock == "busy";
  }

  bool err_shows(ChildProcess& child, const std::string& text, std::chrono::milliseconds limit = 120s) {
    return test::wait_until([&] { return child.err().find(text) != std::string::npos; }, limit);
  }

  // The shortcut in the Start Menu programs folder ("programs") or on the
  // desktop ("desktop"), as the shell reads it; removed afterwards when asked.
  Shortcut read_shortcut(const std::string& where, bool remove = false) {
    std::vector<std::string> args{wine_, reader_, where};
    if (remove) args.push_back("--remove");
    test::ChildResult read = test::run_child(wine_, args, {.env = environment(tmp_.path(), {}), .fd3 = std::nullopt}, 60s);
    EXPECT_TRUE(read.exit && read.exit->code == 0) << read.out << read.err;
    Shortcut link;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "target") {
        link.missing = false;
        link.target = value;
      }
      if (key == "folder") link.folder = value;
      if (key == "description") link.description = value;
      if (key == "icon") link.icon = value;
      if (key == "arg") link.args.push_back(value);
    }
    return link;
  }

  // Kills a launcher at random moments of what it does (as Task Manager's
  // "End task" or TerminateProcess would: no code of it runs after that, and
  // what it wrote stays written): `run` starts it in a fresh folder, once to
  // time the whole run (until it closes by itself) and then again for each
  // kill; Wine processes started from the folder are ended after each, and
  // `check` is given the folder.
  void kill_at_random_moments(const std::function<ChildProcess&(const fs::path& dir)>& run,
                              const std::function<void(const fs::path& dir)>& check) {
    const auto begun = std::chrono::steady_clock::now();
    {
      ChildProcess& timed = run(tmp_ / "timed");
      ASSERT_TRUE(timed.wait(180s)) << timed.err();
    }
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    end_wine_processes_under(tmp_ / "timed");
    forget_record();

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}, a whole run takes {} ms", seed, whole.count()));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, whole.count() * 5 / 4);
    constexpr int KILLS = 20;
    for (int kill = 0; kill < KILLS; ++kill) {
      const fs::path dir = tmp_ / fmt::format("kill-{}", kill);
      const long after = moment(random);
      SCOPED_TRACE(fmt::format("killed after {} ms", after));
      {
        ChildProcess& running = run(dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        running.signal(SIGKILL);
        ASSERT_TRUE(running.wait(30s));
      }
      // A successor that started before the kill ends once its record is read away, or is ended.
      end_wine_processes_under(dir);
      forget_record();
      check(dir);
    }
  }

  void forget_record() {
    (void)test::wait_for_stand_in(record_, 0ms);
    std::error_code ignored;
    fs::remove(record_, ignored);
  }

  static std::string names_in(const fs::path& dir) {
    std::string names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
      names += fs::relative(entry.path(), dir).string() + " ";
    }
    return names;
  }

  std::string wine_, scripted_, stand_in_, reader_;
  std::string original_, successor_;
  test::TempDir tmp_;
  test::ReleaseServer server_;
  const fs::path record_ = tmp_ / "successor-record";
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// The same bytes but the last.
std::string damaged(std::string bytes) {
  bytes.back() ^= 0x5a;
  return bytes;
}

// ---- self-update ---------------------------------------------------------------

class WineSelfUpdate : public WineLauncher {
 protected:
  void SetUp() override {
    WineLauncher::SetUp();
    if (IsSkipped()) return;
    place_launcher(exe_);
  }

  const fs::path root_ = tmp_ / "root";
  const fs::path exe_ = root_ / "DunmarrowLauncher.exe";
  const fs::path backup_ = root_ / "DunmarrowLauncher.exe.old";
};

TEST_F(WineSelfUpdate, RunningExeIsReplacedAndTheNewOneStartsWithTheLaunchersArguments) {
  announce(4, successor_);
  ChildProcess& old = start(exe_, root_, {"--wait-for-lock"});
  // The new launcher holds the lock until its record is read, which the old one waits for before it closes.
  ASSERT_TRUE(test::wait_for_file(record_, 120s)) << old.err();
  std::optional<test::ChildExit> ended = old.wait(60s);
  std::optional<test::StandInRecord> record = test::wait_for_stand_in(record_, 0ms);
  ASSERT_TRUE(record);
  // Without its hand-over wait, with the version it was updated from, the game's arguments last.
  EXPECT_THAT(record->args, ElementsAre("--install-dir", windows_path(root_), "--base-url", server_.base_url(),
                                        "--after-self-update", "3", "--", "-windowed"));
  EXPECT_EQ(record->lock, "held");  // the old launcher let it go before starting it

  ASSERT_TRUE(ended) << "the old launcher did not close after the hand-over";
  EXPECT_EQ(ended->code, 0);
  EXPECT_THAT(old.err(), HasSubstr("closing"));
  EXPECT_EQ(read_file(exe_), successor_);
  EXPECT_EQ(read_file(backup_), original_);
  const std::string log = read_file(root_ / "launcher.log");
  EXPECT_THAT(log, HasSubstr("launcher replaced; backup at"));
  EXPECT_THAT(log, HasSubstr("restarting into launcher v4"));
  // Nothing else left beside them: the download was the new file itself.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("DunmarrowLauncher.exe", "DunmarrowLauncher.exe.old", "launcher.lock",
                                 "launcher.log"));
}

// A new file that cannot take over leaves the old launcher in place, still
// running with the lock and telling the player why.
TEST_F(WineSelfUpdate, NewLauncherThatCannotTakeOverLeavesTheOldOneRunning) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> listed;
    std::map<std::string, std::optional<std::string>> env;
    std::string explanation;  // the notice's explanation, {exe} standing for the launcher's path
  };
  const std::vector<Case> cases{
      {"not a program", std::string(4096, 'x'), std::nullopt, {}, "Starting {exe}."},
      {"wrong digest", successor_, damaged(successor_), {},
       "The download was damaged on the way, so it was thrown away. Please try again."},
      // A stand-in with no record to write ends at once, as a launcher missing a library would.
      {"ends at once", successor_, std::nullopt, {{"STAND_IN_RECORD", std::nullopt}},
       "The new launcher closed before it took over (exit code: 3)."},
      // As every launcher did at start, before it held the lock.
      {"clears the backup and ends", successor_, std::nullopt,
       {{"STAND_IN_REMOVE", windows_path(tmp_ / "root-3" / "DunmarrowLauncher.exe.old")}},
       "The new launcher closed before it took over (exit code: 1)."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp_ / fmt::format("root-{}", n++);
    const fs::path exe = root / "DunmarrowLauncher.exe";
    place_launcher(exe);
    announce(4, c.bytes, c.listed);
    ChildProcess& old = start(exe, root, {}, c.env);
    ASSERT_TRUE(err_shows(old, "notice: ")) << old.err();
    const std::string explanation = fmt::format(fmt::runtime(c.explanation), fmt::arg("exe", windows_path(exe)));
    EXPECT_THAT(old.err(), HasSubstr("notice: " + test::site_notice(explanation) + "\n"));
    EXPECT_FALSE(old.wait(0ms)) << "the old launcher closed";
    EXPECT_TRUE(lock_held(root));
    EXPECT_EQ(read_file(exe), original_);
    EXPECT_FALSE(fs::exists(root / "DunmarrowLauncher.exe.old"));
    EXPECT_THAT(read_file(root / "launcher.log"), HasSubstr("launcher update failed: "));
  }
}

// The backup is removed by the next start, in the background.
TEST_F(WineSelfUpdate, LaterStartRemovesTheBackup) {
  announce(3, "");
  place_launcher(backup_);
  ChildProcess& later = start(exe_, root_);
  EXPECT_TRUE(test::wait_for_file_gone(backup_, 120s)) << later.err();
  EXPECT_TRUE(test::wait_until(
      [&] { return read_file(root_ / "launcher.log").find("removed DunmarrowLauncher.exe.old") != std::string::npos; },
      10s));
  EXPECT_EQ(read_file(exe_), original_);
}

// Killed at random moments of a self-update, the launcher leaves a program
// at its path that starts, whole: the old one or the new one.
TEST_F(WineSelfUpdate, KillAtAnyMomentLeavesALauncherThatStarts) {
  announce(4, successor_);
  int new_ones = 0;
  kill_at_random_moments(
      [&](const fs::path& dir) -> ChildProcess& {
        const fs::path exe = dir / "DunmarrowLauncher.exe";
        place_launcher(exe);
        return start(exe, dir);
      },
      [&](const fs::path& dir) {
        const fs::path exe = dir / "DunmarrowLauncher.exe";
        // What is at the path starts: the old launcher tells its version, the new one records that it ran
        // (in a record of its own: a successor started before the kill may still write the other).
        const fs::path ran_record = tmp_ / "ran-record";
        test::ChildResult started = test::run_child(
            wine_, {wine_, exe.string(), "--launcher-version"},
            {.env = environment(dir, {{"STAND_IN_RECORD", windows_path(ran_record)}, {"STAND_IN_LOCK", std::nullopt}}),
             .fd3 = std::nullopt},
            120s);
        std::optional<test::StandInRecord> ran = test::wait_for_stand_in(ran_record, 0ms);
        const bool old_one = started.exit && started.exit->code == 0 && started.out == "3\n";
        const bool new_one = ran && ran->args == std::vector<std::string>{"--launcher-version"};
        EXPECT_TRUE(old_one || new_one) << "nothing at the path starts; the folder holds " << names_in(dir)
                                        << "; out " << started.out << " err " << started.err;
        // Never half of either.
        const std::string bytes = fs::exists(exe) ? read_file(exe) : "";
        EXPECT_TRUE(bytes == original_ || bytes == successor_) << exe << " is neither launcher whole";
        if (new_one) ++new_ones;
      });
  // Not a condition of the test, but what shows that the kills spread over the update.
  RecordProperty("kills_leaving_the_new_launcher", new_ones);
}

// ---- installing the launcher ----------------------------------------------------

class WineInstall : public WineLauncher {
 protected:
  void SetUp() override {
    WineLauncher::SetUp();
    if (IsSkipped()) return;
    // The Wine prefix is shared: shortcuts of an earlier run must not count.
    for (const char* where : {"programs", "desktop"}) (void)read_shortcut(where, true);
  }
  void TearDown() override {
    // The installed copy reads the close file too; it has closed once the lock is free.
    if (!IsSkipped() && fs::exists(root_)) {
      test::write_file(close_file(), "");
      EXPECT_TRUE(test::wait_until([&] { return !lock_held(root_); }, 60s));
    }
    WineLauncher::TearDown();
    if (IsSkipped()) return;
    for (const char* where : {"programs", "desktop"}) (void)read_shortcut(where, true);
  }

  const fs::path root_ = tmp_ / "Games" / "Dun Marrow";  // not the default install root
};

TEST_F(WineInstall, OfferAcceptedFromDownloadsInstallsTheCopyWithItsShortcutsAndHandsOver) {
  announce(3, "");
  const fs::path downloaded = tmp_ / "Downloads" / "DunmarrowLauncher.exe";
  place_launcher(downloaded);
  ChildProcess& first = start(downloaded, root_, {}, {{"DUNMARROW_SCRIPT", "accept-offer-desktop"}});
  std::optional<test::ChildExit> ended = first.wait(120s);
  ASSERT_TRUE(ended) << first.err();
  EXPECT_EQ(ended->code, 0);

  const fs::path installed = root_ / "DunmarrowLauncher.exe";
  EXPECT_EQ(read_file(installed), original_);
  EXPECT_FALSE(fs::exists(root_ / ".launcher-new"));
  EXPECT_THAT(read_file(root_ / "launcher.log"), HasSubstr("DunmarrowLauncher.exe (2 shortcut files)"));
  // The installed copy runs with the launcher's arguments and the wait for the lock, and holds the lock.
  const std::string hand_over = fmt::format("started {}: [--install-dir] [{}] [--base-url] [{}] [--wait-for-lock] [--] [-windowed]",
                                            windows_path(installed), windows_path(root_), server_.base_url());
  EXPECT_TRUE(err_shows(first, hand_over, 60s)) << first.err();
  EXPECT_TRUE(lock_held(root_));

  for (const char* where : {"programs", "desktop"}) {
    SCOPED_TRACE(where);
    const Shortcut link = read_shortcut(where);
    ASSERT_FALSE(link.missing);
    EXPECT_TRUE(same_windows_path(link.target, windows_path(installed))) << link.target;
    EXPECT_TRUE(same_windows_path(link.folder, windows_path(root_))) << link.folder;
    EXPECT_THAT(link.args, ElementsAre("--install-dir", windows_path(root_)));
    EXPECT_EQ(link.description, "Install, update and play DunMarrow");
    EXPECT_TRUE(same_windows_path(link.icon, windows_path(installed) + ",0")) << link.icon;
  }
}

// Killed at random moments of its installation (the copy through
// ".launcher-new", the move into place, the shortcuts, starting the
// installed copy with the wait for the lock), the launcher leaves either the
// whole launcher at the installed path or none there; with none, the offer
// taken again installs it.
TEST_F(WineInstall, KillAtAnyMomentLeavesTheWholeLauncherOrAnOfferThatWorks) {
  announce(3, "");
  auto downloaded = [](const fs::path& dir) { return dir / "Downloads" / "DunmarrowLauncher.exe"; };
  auto take_offer = [&](const fs::path& dir) -> ChildProcess& {
    return start(downloaded(dir), dir / "root", {}, {{"DUNMARROW_SCRIPT", "accept-offer"}});
  };
  int installed = 0, taken_again = 0, part_copies = 0;
  kill_at_random_moments(
      [&](const fs::path& dir) -> ChildProcess& {
        place_launcher(downloaded(dir));
        return take_offer(dir);
      },
      [&](const fs::path& dir) {
        const fs::path target = dir / "root" / "DunmarrowLauncher.exe";
        EXPECT_EQ(read_file(downloaded(dir)), original_);
        if (fs::exists(target)) {
          // The very program that was copied, never a part of it: it starts as the downloaded one did.
          EXPECT_TRUE(read_file(target) == original_) << "a half launcher at the installed path; the folder holds "
                                                      << names_in(dir);
          ++installed;
          return;
        }
        // The offer taken again installs the launcher over whatever the kill left (a part of the copy
        // included), and hands over to it.
        if (fs::exists(dir / "root" / ".launcher-new")) ++part_copies;
        ChildProcess& again = take_offer(dir);
        std::optional<test::ChildExit> ended = again.wait(120s);
        ASSERT_TRUE(ended) << again.err();
        EXPECT_EQ(ended->code, 0) << again.err();
        EXPECT_TRUE(fs::exists(target) && read_file(target) == original_) << names_in(dir);
        EXPECT_FALSE(fs::exists(dir / "root" / ".launcher-new"));
        end_wine_processes_under(dir);
        ++taken_again;
      });
  // Not conditions of the test, but what shows that the kills spread over the installation.
  RecordProperty("kills_leaving_the_installed_launcher", installed);
  RecordProperty("kills_leaving_the_offer", taken_again);
  RecordProperty("kills_leaving_a_copy_not_yet_in_place", part_copies);
}

}  // namespace
}  // namespace launcher::wine
