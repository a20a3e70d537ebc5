// The status block's view of a snapshot, row by row of the situations it
// tells apart, and the other words the main screen derives: the realm pill
// and the version line.
#include "gui/status_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numbers>

#include "core/build_config.h"
#include "gui/regions.h"

namespace launcher::gui {

// GoogleTest finds this printer by argument-dependent lookup, so it is declared in launcher::gui;
// inside the unnamed namespace below it would be a different function. A failed colour comparison
// prints both values through it.
void PrintTo(const Color& c, std::ostream* os);

namespace {

namespace e = launcher::engine;
namespace act = status_action;
using std::chrono::seconds;

// A snapshot with nothing going on: no task, nothing checked, nothing installed.
e::EngineState idle() {
  // The rows of the big table and the version line test start from this snapshot and change just
  // what their situation needs, so whatever a row leaves alone keeps the default of EngineState.
  e::EngineState s;
  // Cleared explicitly, so "no task" holds whatever the field starts out as. A task left here
  // would hide the failure and update rows, because a task wins over a failure.
  s.task.reset();
  // The rows for an install and for an installed game expect this path in their detail, so it has
  // to stay the same text as `folder` in the table test.
  s.install_root = "/home/p/.local/share/dunmarrow";
  return s;
}

// Replaces the whole check result, so nothing of an earlier one survives. Whether the view then
// shows an install, an update or "up to date" depends on `installed`: empty, different from
// `version`, or equal to it. The size is counted in units of 1024: 117339823 / 1048576 = 111.904,
// shown as "111.9 MB".
void available(e::EngineState& s, std::string version = "0.13.0") {
  s.update_check = {e::UpdateCheck::Kind::available, "", std::move(version), "2026-10-05", 117'339'823};
}

// With the default counts the total is 0, so there is nothing to divide by: the rows built that
// way expect an empty percent and an indeterminate bar. Speed and time left start out empty, and
// rows that need them set them on the snapshot afterwards.
e::Task task(e::TaskKind kind, TaskPhase phase, std::uint64_t done = 0, std::uint64_t total = 0) {
  return e::Task{kind, phase, "0.13.0", done, total, std::nullopt, std::nullopt};
}

// The line as text: "none", "text …", "bar 0.5000" or "bar indeterminate".
std::string line_of(const StatusView& v) {
  // Flattens the variant into a string, so a row of the table can state its expected line as one
  // literal and a mismatch prints readably. A line that is neither text nor a progress bar falls
  // through to "none".
  if (const auto* text = std::get_if<std::string>(&v.line)) return "text " + *text;
  if (const auto* bar = std::get_if<Progress>(&v.line)) {
    // An empty fraction is a bar without a known share, which is different from a fraction of 0,
    // written "bar 0.0000". The check also has to come before the fraction is dereferenced below.
    if (!bar->fraction) return "bar indeterminate";
    char buffer[32];
    // Four decimals keep the comparison free of floating-point noise: 58 MB of 112 MB is
    // 0.517857…, written "bar 0.5179". Rows must give their fractions with exactly four decimals.
    std::snprintf(buffer, sizeof buffer, "bar %.4f", *bar->fraction);
    return buffer;
  }
  return "none";
}

// Every row takes a fresh idle snapshot, lets `make` change it and compares the six parts of the
// resulting view. Several rows set more than one condition on purpose, to pin down which one wins:
// a fatal error over a task and a running game, a running or starting game over a failure, and a
// task over a failure.
TEST(StatusView, EverySituationOfTheSnapshot) {
  const std::string folder = "/home/p/.local/share/dunmarrow";
  // Built from the configured host, so the expectation holds for whichever site the build names.
  const std::string asking = "Asking " + std::string(SITE_HOST) + " for the latest version…";
  // An empty `percent` or `detail` stands for a part the view leaves out. `line` is written in the
  // notation of line_of.
  struct Case {
    const char* name;
    // Some of these lambdas capture the failures and sentences below by reference. That is sound
    // because the rows are used inside this test, while those locals are still alive.
    std::function<void(e::EngineState&)> make;
    std::string title;
    Color color;
    std::string percent;
    std::string line;
    std::string detail;
    std::vector<StatusAction> actions;
  };
  // The third string is the technical text. No row expects "mismatch" in the line or the detail,
  // so this also checks that the view shows the explanation and leaves the technical text out.
  const e::Failure damaged{"Couldn't update to DunMarrow 0.13.0", "The download was damaged on the way.", "mismatch",
                           e::Command{e::command::Install{}}};
  // Shares its title and its retry command with `damaged`, so the different caption expected
  // below, "Retry" instead of "Try again", has to come from the explanation or the technical text.
  const e::Failure dropped{"Couldn't update to DunMarrow 0.13.0",
                           "The connection kept dropping. Press Retry to continue where the download stopped.",
                           "download interrupted; it will resume next time", e::Command{e::command::Install{}}};
  // Passed to make_failure both as the explanation and as the technical text; the rows expect it
  // unshortened as the line.
  const std::string no_room_sentence =
      "Dunmarrow 0.13.0 needs 3.20 GB free on /home; 1.10 GB is free. Free some space or choose another install "
      "folder.";
  const std::vector<Case> cases = {
      {"a refused instance lock wins over everything",
       [](e::EngineState& s) {
         // No cause is set here, and the default one gives the title "Launcher already open". The
         // two rows after this one set a cause and get another title, while the message itself is
         // passed on unchanged.
         s.fatal = "Another DunMarrow launcher is already open.";
         // The task and the running game would each produce a view of their own; they are set to
         // show that the fatal error hides both.
         s.task = task(e::TaskKind::checking, TaskPhase::none);
         s.game_status = e::GameStatus::running;
       },
       "Launcher already open",
       WARNING,
       "",
       "text Another DunMarrow launcher is already open.",
       "",
       {}},
      {"a root that cannot be written: its own title over the system's words",
       [](e::EngineState& s) {
         s.fatal = "Read-only file system (os error 30)";
         s.fatal_cause = e::FatalCause::root_not_writable;
       },
       "Can't write to the install folder",
       WARNING,
       "",
       "text Read-only file system (os error 30)",
       "",
       {}},
      {"a lock file that cannot be opened",
       [](e::EngineState& s) {
         s.fatal = "can't open /games/launcher.lock: Is a directory (os error 21)";
         s.fatal_cause = e::FatalCause::lock_file;
       },
       "Can't open the launcher's lock file",
       WARNING,
       "",
       "text can't open /games/launcher.lock: Is a directory (os error 21)",
       "",
       {}},
      {"the game runs",
       [&](e::EngineState& s) {
         s.installed = "0.13.0";
         s.game_status = e::GameStatus::running;
         // The failure carries a retry command, yet no action is expected: while the game runs,
         // the view offers nothing that would touch its files.
         s.failure = damaged;
       },
       "Playing",
       ONLINE,
       "",
       "text DunMarrow 0.13.0 is running. Have fun!",
       "Close the game to update, verify or repair it.",
       {}},
      {"the game starts",
       [&](e::EngineState& s) {
         s.installed = "0.13.0";
         // This is the game's status, not a task. The title therefore has no version, unlike the
         // last row of the table, where a task of kind `start` gives "Starting DunMarrow 0.13.0".
         s.game_status = e::GameStatus::starting;
         s.failure = damaged;
       },
       "Starting DunMarrow",
       GOLD,
       "",
       "none",
       "Opening the game window…",
       {}},
      {"a failure with nothing installed is only dismissed",
       [&](e::EngineState& s) {
         available(s);
         // The failure has a retry command, but with nothing installed the last link is Dismiss
         // and not a Run. The next row differs just in `installed`, and there the retry link
         // appears.
         s.failure = damaged;
       },
       damaged.title,
       WARNING,
       "",
       "text The download was damaged on the way.",
       "",
       {act::Details{}, act::OpenLog{}, act::Dismiss{}}},
      {"a failure on an installed game can be tried again",
       [&](e::EngineState& s) {
         available(s);
         s.installed = "0.12.0";
         s.failure = damaged;
       },
       damaged.title,
       WARNING,
       "",
       "text The download was damaged on the way.",
       "",
       {act::Details{}, act::OpenLog{}, act::Run{e::command::Install{}, "Try again"}}},
      // The sentence of a dropped download asks for Retry: where the main
      // button is not Retry, the link that continues the download is.
      {"a dropped update download is continued by Retry",
       [&](e::EngineState& s) {
         available(s);
         s.installed = "0.12.0";
         s.failure = dropped;
       },
       dropped.title,
       WARNING,
       "",
       "text " + dropped.explanation,
       "",
       {act::Details{}, act::OpenLog{}, act::Run{e::command::Install{}, "Retry"}}},
      {"a dropped repair download is continued by Retry",
       [&](e::EngineState& s) {
         // The offered version equals the installed one, so no update is pending and the failure
         // belongs to a repair.
         available(s, "0.12.0");
         s.installed = "0.12.0";
         s.failure = dropped;
         // Changes the snapshot's copy and leaves the shared `dropped` as it was. The expected
         // link runs Repair, which shows that the command is taken from the failure and is not a
         // fixed Install.
         s.failure->retry = e::Command{e::command::Repair{}};
       },
       dropped.title,
       WARNING,
       "",
       "text " + dropped.explanation,
       "",
       {act::Details{}, act::OpenLog{}, act::Run{e::command::Repair{}, "Retry"}}},
      // Nothing was downloaded: another folder is the way out, offered first.
      {"a drive without room offers another folder",
       [&](e::EngineState& s) {
         available(s);
         s.installed = "0.12.0";
         s.failure = e::make_failure("Couldn't update to DunMarrow 0.13.0", no_room_sentence, no_room_sentence,
                                     e::Command{e::command::Install{}});
         // This flag puts ChangeFolder in front of the usual links. The rest of the list still
         // follows the ordinary rule: "Try again" here, where a game is installed, and Dismiss in
         // the next row, where none is.
         s.failure->no_room = true;
       },
       "Couldn't update to DunMarrow 0.13.0",
       WARNING,
       "",
       "text " + no_room_sentence,
       "",
       {act::ChangeFolder{}, act::Details{}, act::OpenLog{}, act::Run{e::command::Install{}, "Try again"}}},
      {"a first install without room offers another folder",
       [&](e::EngineState& s) {
         available(s);
         s.failure = e::make_failure("Couldn't install DunMarrow 0.13.0", no_room_sentence, no_room_sentence,
                                     e::Command{e::command::Install{}});
         s.failure->no_room = true;
       },
       "Couldn't install DunMarrow 0.13.0",
       WARNING,
       "",
       "text " + no_room_sentence,
       "",
       {act::ChangeFolder{}, act::Details{}, act::OpenLog{}, act::Dismiss{}}},
      {"a failure without a retry command is only dismissed",
       [&](e::EngineState& s) {
         available(s);
         s.installed = "0.12.0";
         s.failure = damaged;
         // An installed game is not enough for a retry link: without a command to run, Dismiss
         // takes its place.
         s.failure->retry.reset();
       },
       damaged.title,
       WARNING,
       "",
       "text The download was damaged on the way.",
       "",
       {act::Details{}, act::OpenLog{}, act::Dismiss{}}},
      {"nothing checked yet", [](e::EngineState&) {}, "Starting up", GOLD, "", "none", "", {}},
      {"ready to install",
       [](e::EngineState& s) { available(s); },
       "Ready to install",
       GOLD,
       "",
       "text DunMarrow 0.13.0  ·  111.9 MB download",
       "Installs to " + folder,
       {act::ChangeFolder{}}},
      {"an update",
       [](e::EngineState& s) {
         available(s);
         // Older than the offered version, which makes this an update. PlayAnyway must carry this
         // installed version, not the new one, since it is the one that can be played.
         s.installed = "0.12.0";
       },
       "Update available",
       GOLD,
       "",
       "text DunMarrow 0.13.0 is out  ·  111.9 MB download",
       "Released 5 October 2026. You have 0.12.0.",
       {act::PlayAnyway{"0.12.0"}}},
      {"up to date",
       [](e::EngineState& s) {
         available(s);
         s.installed = "0.13.0";
       },
       "Ready to play",
       ONLINE,
       "",
       "text DunMarrow 0.13.0 is installed and up to date.",
       "Installed in " + folder,
       {act::Run{e::command::Refresh{}, "Check again"}}},
      {"installed, nothing checked yet",
       [](e::EngineState& s) { s.installed = "0.13.0"; },
       "Ready to play",
       ONLINE,
       "",
       "text DunMarrow 0.13.0 is installed and up to date.",
       "Installed in " + folder,
       {act::Run{e::command::Refresh{}, "Check again"}}},
      {"offline with nothing installed",
       [](e::EngineState& s) {
         // The message of the failed check moves to the detail, and the line explains what it
         // means for the player. With nothing installed this row expects no links at all, while
         // the offline row with a game offers "Check again".
         s.update_check = {e::UpdateCheck::Kind::unavailable, "Can't reach it.", "", "", 0};
       },
       "Offline",
       WARNING,
       "",
       "text DunMarrow isn't installed yet, and the download needs a connection.",
       "Can't reach it.",
       {}},
      {"offline with a game installed",
       [](e::EngineState& s) {
         s.installed = "0.13.0";
         s.update_check = {e::UpdateCheck::Kind::unavailable, "Can't reach it.", "", "", 0};
       },
       "Offline",
       WARNING,
       "",
       "text Can't check for updates. You can still play DunMarrow 0.13.0.",
       "Can't reach it.",
       {act::Run{e::command::Refresh{}, "Check again"}}},
      {"release data refused with nothing installed",
       [](e::EngineState& s) {
         // The trailing `true` is what separates refused release data from being offline: the
         // title becomes "Update unavailable", and "Check again" is offered even with nothing
         // installed.
         s.update_check = {e::UpdateCheck::Kind::unavailable, "Not taken.", "", "", 0, true};
       },
       "Update unavailable",
       WARNING,
       "",
       "text DunMarrow can't be installed right now.",
       "Not taken.",
       {act::Run{e::command::Refresh{}, "Check again"}}},
      {"release data refused with a game installed",
       [](e::EngineState& s) {
         s.installed = "0.13.0";
         s.update_check = {e::UpdateCheck::Kind::unavailable, "Not taken.", "", "", 0, true};
       },
       "Update unavailable",
       WARNING,
       "",
       "text Can't update right now. You can still play DunMarrow 0.13.0.",
       "Not taken.",
       {act::Run{e::command::Refresh{}, "Check again"}}},
      {"checking",
       [](e::EngineState& s) { s.task = task(e::TaskKind::checking, TaskPhase::none); },
       "Checking for updates",
       GOLD,
       "",
       "bar indeterminate",
       asking,
       {}},
      {"a download that has not started: Connecting…",
       [&](e::EngineState& s) {
         // No bytes and no total yet, so the bar is indeterminate, the percent is empty and the
         // detail says "Connecting…" instead of "0 of 0".
         s.task = task(e::TaskKind::install, TaskPhase::downloading);
         s.failure = damaged;  // a task wins over a failure
       },
       "Downloading DunMarrow 0.13.0",
       GOLD,
       "",
       "bar indeterminate",
       "Connecting…",
       {act::Cancel{}}},
      {"an update downloading with speed and time left",
       [](e::EngineState& s) {
         // These are 58 MB and 112 MB in units of 1048576 bytes. The share of 51.79 % is expected
         // as "52%", so the percent is rounded to nearest, not cut off.
         s.task = task(e::TaskKind::update, TaskPhase::downloading, 60'817'408, 117'440'512);
         // 4.3 × 1048576 bytes per second, shown as "4.3 MB/s". The 75 seconds below are split
         // into "1 min 15 s".
         s.task->speed = 4'508'876.8;
         s.task->eta = seconds(75);
       },
       "Downloading DunMarrow 0.13.0",
       GOLD,
       "52%",
       "bar 0.5179",
       "58.0 MB of 112.0 MB  ·  4.3 MB/s  ·  1 min 15 s left",
       {act::Cancel{}}},
      {"a download without speed yet",
       [](e::EngineState& s) { s.task = task(e::TaskKind::install, TaskPhase::downloading, 1024, 3072); },
       "Downloading DunMarrow 0.13.0",
       GOLD,
       "33%",
       "bar 0.3333",
       "1 KB of 3 KB",
       {act::Cancel{}}},
      {"an update by chunks says the bytes of changes it really fetches",
       [](e::EngineState& s) {
         // The total, 3355443 / 1048576 ≈ 3.2 MB, is the size of the changes to fetch, and it is
         // the one size in the detail. The bytes already done show up just in the bar and the
         // percent: 1048576 / 3355443 = 0.3125.
         s.task = task(e::TaskKind::update, TaskPhase::downloading, 1'048'576, 3'355'443);
         s.task->download = DownloadKind::changes;
         s.task->speed = 1'153'433.6;
         s.task->eta = seconds(2);
       },
       "Downloading DunMarrow 0.13.0",
       GOLD,
       "31%",
       "bar 0.3125",
       "Downloading 3.2 MB of changes…  ·  1.1 MB/s  ·  2 s left",
       {act::Cancel{}}},
      {"a repair by chunks before its speed is known",
       [](e::EngineState& s) {
         // Zero done with a known total is real progress of 0 %, so the bar is determinate, unlike
         // the "Connecting…" row. 20480 / 1024 gives "20 KB", and without a speed the detail ends
         // after the size.
         s.task = task(e::TaskKind::repair, TaskPhase::downloading, 0, 20'480);
         s.task->download = DownloadKind::changes;
       },
       "Repairing · downloading DunMarrow 0.13.0",
       GOLD,
       "0%",
       "bar 0.0000",
       "Downloading 20 KB of changes…",
       {act::Cancel{}}},
      {"a repair checking the installed files",
       [](e::EngineState& s) { s.task = task(e::TaskKind::repair, TaskPhase::verifying, 1024, 4096); },
       "Repairing · checking DunMarrow 0.13.0",
       GOLD,
       "25%",
       "bar 0.2500",
       "Checked 1 KB of 4 KB",
       {}},
      {"a repair downloading",
       [](e::EngineState& s) { s.task = task(e::TaskKind::repair, TaskPhase::downloading, 2048, 2048); },
       "Repairing · downloading DunMarrow 0.13.0",
       GOLD,
       "100%",
       "bar 1.0000",
       "2 KB of 2 KB",
       {act::Cancel{}}},
      {"more done than the total stays full",
       [](e::EngineState& s) { s.task = task(e::TaskKind::install, TaskPhase::verifying, 5000, 4096); },
       "Verifying the download",
       GOLD,
       "100%",
       "bar 1.0000",
       "Checking the SHA-256 of 4 KB",
       {}},
      {"verifying the download",
       [](e::EngineState& s) { s.task = task(e::TaskKind::install, TaskPhase::verifying, 0, 117'440'512); },
       "Verifying the download",
       GOLD,
       "0%",
       "bar 0.0000",
       "Checking the SHA-256 of 112.0 MB",
       {}},
      {"unpacking",
       [](e::EngineState& s) { s.task = task(e::TaskKind::update, TaskPhase::installing, 63, 100); },
       "Installing DunMarrow 0.13.0",
       GOLD,
       "63%",
       "bar 0.6300",
       "Unpacking files…",
       {}},
      {"another phase of an installation",
       [](e::EngineState& s) { s.task = task(e::TaskKind::repair, TaskPhase::removing); },
       "Working",
       GOLD,
       "",
       "bar indeterminate",
       "",
       {}},
      {"verifying the installed files",
       [](e::EngineState& s) { s.task = task(e::TaskKind::verify, TaskPhase::verifying, 1'048'576, 2'097'152); },
       "Verifying DunMarrow 0.13.0",
       GOLD,
       "50%",
       "bar 0.5000",
       "Checked 1.0 MB of 2.0 MB",
       {act::Cancel{}}},
      {"removing the game",
       [](e::EngineState& s) { s.task = task(e::TaskKind::uninstall, TaskPhase::removing); },
       "Removing game files",
       GOLD,
       "",
       "bar indeterminate",
       "",
       {}},
      {"the launcher restarting",
       [](e::EngineState& s) {
         s.task = task(e::TaskKind::update_launcher, TaskPhase::starting);
         // Overrides the game version that the helper fills in. The title prints the string as it
         // stands, so the "v" has to be part of it.
         s.task->version = "v4";
       },
       "Restarting into launcher v4",
       GOLD,
       "",
       "bar indeterminate",
       "The new launcher opens in a moment.",
       {}},
      {"the launcher downloading its update",
       [](e::EngineState& s) {
         s.task = task(e::TaskKind::update_launcher, TaskPhase::downloading, 4'194'304, 9'437'184);
         s.task->version = "v4";
         s.task->speed = 4'508'876.8;
         // Five MB left at 4.3 MB/s is 5 / 4.3 ≈ 1.163 s. The row checks that a time left with a
         // fraction is still shown in whole seconds, "1 s left".
         s.task->eta = std::chrono::nanoseconds(1'162'790'698);
       },
       "Updating the launcher to v4",
       GOLD,
       "44%",
       "bar 0.4444",
       "4.0 MB of 9.0 MB  ·  4.3 MB/s  ·  1 s left",
       {act::Cancel{}}},
      {"the launcher checking its update",
       [](e::EngineState& s) {
         s.task = task(e::TaskKind::update_launcher, TaskPhase::verifying, 10, 10);
         // Without a version the title simply ends after "to ", trailing space included; the view
         // has to cope with the empty optional. The counts of 10 also cover sizes under 1 KB,
         // which are shown in plain bytes.
         s.task->version.reset();
       },
       "Updating the launcher to ",
       GOLD,
       "100%",
       "bar 1.0000",
       "10 B of 10 B",
       {}},
      {"installing the launcher",
       [](e::EngineState& s) { s.task = task(e::TaskKind::install_launcher, TaskPhase::none); },
       "Installing the launcher",
       GOLD,
       "",
       "bar indeterminate",
       "Copying the launcher and adding shortcuts…",
       {}},
      {"the game being started",
       [](e::EngineState& s) { s.task = task(e::TaskKind::start, TaskPhase::starting); },
       "Starting DunMarrow 0.13.0",
       GOLD,
       "",
       "bar indeterminate",
       "",
       {}},
  };
  // The checks are EXPECT and not ASSERT, so one wrong part does not hide the others or the rows
  // that follow.
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; the line number alone would be the same for every
    // row.
    SCOPED_TRACE(c.name);
    e::EngineState s = idle();
    c.make(s);
    const StatusView v = status_view(s);
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.title_color, c.color);
    // An absent percent and an empty string compare equal here, and the same goes for the detail,
    // so the table cannot tell the two apart.
    EXPECT_EQ(v.percent.value_or(""), c.percent);
    EXPECT_EQ(line_of(v), c.line);
    EXPECT_EQ(v.detail.value_or(""), c.detail);
    // Compares whole vectors, so the order of the links counts as well as their number:
    // ChangeFolder has to come first where a drive has no room.
    EXPECT_EQ(v.actions, c.actions);
  }
}

// Run brings its caption with it, which is how one action type can read "Check again", "Try again"
// or "Retry". PlayAnyway builds its caption around the version it carries; the others have fixed
// words.
TEST(StatusView, ActionCaptions) {
  EXPECT_EQ(action_caption(act::Run{e::command::Refresh{}, "Check again"}), "Check again");
  EXPECT_EQ(action_caption(act::Cancel{}), "Cancel");
  EXPECT_EQ(action_caption(act::PlayAnyway{"0.12.0"}), "Play 0.12.0 anyway");
  EXPECT_EQ(action_caption(act::Details{}), "Details");
  EXPECT_EQ(action_caption(act::OpenLog{}), "Open log");
  EXPECT_EQ(action_caption(act::ChangeFolder{}), "Change folder");
  EXPECT_EQ(action_caption(act::Dismiss{}), "Dismiss");
}

// Checks the words, the dot's colour and the pulsing for a known, an unreachable and a not yet
// known player count, then the halo that realm_halo derives from a pill and a time in seconds.
TEST(StatusView, RealmPillByPlayerCount) {
  using Kind = e::PlayerCount::Kind;
  // One is the singular, "1 player on"; the counts 12 and 0 below both take the plural.
  const RealmPill one = realm_pill({Kind::known, 1});
  EXPECT_EQ(one.text, "Realm online  ·  1 player on");
  EXPECT_EQ(one.dot, ONLINE);
  EXPECT_FALSE(one.pulsing);
  EXPECT_EQ(realm_pill({Kind::known, 12}).text, "Realm online  ·  12 players on");
  EXPECT_EQ(realm_pill({Kind::known, 0}).text, "Realm online  ·  0 players on");
  const RealmPill down = realm_pill({Kind::unavailable, 0});
  EXPECT_EQ(down.text, "Realm unreachable");
  EXPECT_EQ(down.dot, DANGER);
  const RealmPill checking = realm_pill({Kind::unknown, 0});
  EXPECT_EQ(checking.text, "Checking the realm…");
  EXPECT_EQ(checking.dot, MUTED);
  EXPECT_TRUE(checking.pulsing);

  // Steady: the dot's colour at 0.175; pulsing between 0.125 and 0.225.
  EXPECT_EQ(realm_halo(one, 0.3), scaled(ONLINE, 0.175f));
  // A second, distant time gives the same halo, so a pill that does not pulse ignores the clock.
  EXPECT_EQ(realm_halo(one, 7.0), scaled(ONLINE, 0.175f));
  // At time 0 the sine is 0 and the halo is at its weakest, 0.125. The next line picks π/5 because
  // the expected peak there means an angle of 2.5 × π/5 = π/2, which adds the full 0.1 and gives
  // 0.225.
  EXPECT_EQ(realm_halo(checking, 0), scaled(MUTED, 0.125f));
  EXPECT_EQ(realm_halo(checking, std::numbers::pi / 5), scaled(MUTED, 0.225f));  // |sin(π/2)| = 1
}

// The launcher's number comes from the build constant, so a new launcher version does not break
// this test. Setting `installed` on the same snapshot changes the game's half of the line and
// leaves the launcher's half alone.
TEST(StatusView, VersionLine) {
  e::EngineState s = idle();
  EXPECT_EQ(version_line(s), "Game not installed  ·  Launcher v" + std::to_string(LAUNCHER_VERSION));
  s.installed = "0.13.0";
  EXPECT_EQ(version_line(s), "Game 0.13.0 installed  ·  Launcher v" + std::to_string(LAUNCHER_VERSION));
}

// In the escaped literal the prefix is two backslashes, a question mark and one more backslash; it
// is removed and the drive path stays. The last check guards against cutting too much: a network
// share also begins with two backslashes but lacks the question mark, so it must come back
// unchanged, as does a Unix path.
TEST(StatusView, DisplayPathDropsTheLongPathPrefix) {
  EXPECT_EQ(display_path("\\\\?\\C:\\Games\\Dunmarrow"), "C:\\Games\\Dunmarrow");
  EXPECT_EQ(display_path("/home/p/.local/share/dunmarrow"), "/home/p/.local/share/dunmarrow");
  EXPECT_EQ(display_path("\\\\server\\share"), "\\\\server\\share");
}

}  // namespace
}  // namespace launcher::gui
