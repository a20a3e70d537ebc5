// Play and the game monitor with real child processes: crash reports, the
// promotion to running and closing the launcher, games started elsewhere,
// the fall-back to the previous version, and the player count poller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/utf8.h"
#include "engine_harness.h"
#include "system/system.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable, which the hand-started game below gets as its environment.
extern char** environ;

namespace launcher::engine::harness {
namespace {

using launcher::test::LogCapture;

settings::GameOptions extra(std::string arguments) {
  settings::GameOptions options;
  options.extra_arguments = std::move(arguments);
  return options;
}

// Polls `condition` every 5 ms until it holds or 30 s have passed.
template <class F>
bool eventually(F condition) {
  // For conditions that no repaint announces, such as the server's request counts, where
  // EngineUnderTest::wait_for might not wake.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The condition is tried before the clock is read, so one that already holds returns true
  // without a sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(EngineTest, EarlyFailedExitGivesTheCrashReportWithTheOutputsTail) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  auto engine = start_installed(server, release("1.0"));
  const std::string report_head = "\n\ngame-output.log:\n";
  // Each ż takes two bytes in UTF-8, so this text is 2000 * 2 + 1 = 4001 bytes. A tail of 4000
  // bytes starts on the second byte of the first ż, which isn't a character by itself.
  const std::string many_z = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "ż";
    return s + "!";
  }();
  // The half character at the cut becomes U+FFFD, three bytes in UTF-8; the other 1999 stay whole.
  // The expected text is thus 3 + 3998 + 1 = 4002 bytes, a little more than was cut.
  std::string replaced_tail = "\xEF\xBF\xBD";
  for (int i = 0; i < 1999; ++i) replaced_tail += "ż";
  replaced_tail += "!";

  struct Case {
    std::string name;
    std::string arguments;
    std::optional<std::string> status;  // none: no report
    std::string tail;                   // the report's output part, exactly
    std::string log;
  };
  const std::vector<Case> cases = {
      {"exit 1 after a short run", "--lifetime-ms=50 --exit-code=1 --output-bytes=6000 --output-text=LAST-LINE",
       "exit code: 1", "", "game exited: exit code: 1"},
      {"exit 0", "--lifetime-ms=50 --exit-code=0", std::nullopt, "", "game exited: exit code: 0"},
      {"killed by a signal", "--lifetime-ms=50 --signal=11 --output-text=bye", "killed by signal 11 (SIGSEGV)", "",
       "game exited: killed by signal 11 (SIGSEGV)"},
      {"a character cut by the tail", "--exit-code=3 --output-text=" + many_z, "exit code: 3", replaced_tail,
       "game exited: exit code: 3"},
  };
  for (const Case& c : cases) {
    engine->set_game_options(extra(c.arguments));
    // Counted before Play is sent, so that only an exit logged by this run ends the wait.
    const std::size_t exits_before = log_count(log, c.log);
    engine->send(command::Play{});
    EngineState s = engine->wait_for(
        [&](const EngineState& st) {
          // Idle without a failure also describes the moment before the game starts; the new log
          // line is what tells the end of the run from it.
          return log_count(log, c.log) > exits_before && st.game_status == GameStatus::idle &&
                 st.failure.has_value() == c.status.has_value();
        },
        c.name);
    if (!c.status) {
      EXPECT_FALSE(s.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(s.failure) << c.name;
    EXPECT_EQ(s.failure->title, "DunMarrow closed right after starting") << c.name;
    EXPECT_EQ(s.failure->explanation,
              "The game stopped with an error. The details below (and game-output.log) may say why.")
        << c.name;
    EXPECT_EQ(s.failure->retry, Command(command::Play{})) << c.name;
    const std::string& details = s.failure->details;
    ASSERT_TRUE(details.starts_with(*c.status + report_head)) << c.name << ": " << details.substr(0, 80);
    const std::string tail = details.substr(c.status->size() + report_head.size());
    EXPECT_TRUE(is_valid_utf8(tail)) << c.name;
    const std::string output = game_output();
    // An empty `tail` in the case means: compare with the file itself, its last 4000 bytes or all
    // of it when shorter. The cut character can't be checked that way, as its raw bytes aren't
    // valid UTF-8.
    if (!c.tail.empty()) {
      EXPECT_EQ(tail, c.tail) << c.name;
    } else {
      EXPECT_EQ(tail, output.substr(output.size() > 4000 ? output.size() - 4000 : 0)) << c.name;
    }
    if (c.arguments.find("LAST-LINE") != std::string::npos) {
      // 6000 bytes of filler and the last line are more than the limit, so the tail must be
      // exactly full and end with the newest output.
      EXPECT_EQ(tail.size(), 4000u);
      EXPECT_TRUE(tail.ends_with("filler-fille\nLAST-LINE")) << tail.substr(tail.size() - 40);
    }
    // Otherwise this report could pass for the next case's, or spoil a case that expects none.
    engine->engine().dismiss_failure();
  }
}

TEST_F(EngineTest, LateFailedExitIsOnlyLogged) {
  ReleaseServer server;
  const Release r = release("1.0");
  // One engine installs the game and ends; the log is captured only afterwards, so it holds
  // nothing from the installation.
  start_installed(server, r)->shut_down();

  LogCapture log("launcher::engine");
  EngineStart options = start_options(server.base_url());
  // The game exits after 400 ms, well past this 100 ms window; with the 20 s of quick_config the
  // same exit would give a crash report.
  options.config.crash_window = 100ms;
  options.game_options = extra("--lifetime-ms=400 --exit-code=1");
  auto engine = start(std::move(options));
  engine->wait_idle();
  engine->send(command::Play{});
  EngineState s = engine->wait_for(
      [&](const EngineState& st) {
        return logged(log, "game exited: exit code: 1") && st.game_status == GameStatus::idle;
      },
      "the late exit");
  EXPECT_FALSE(s.failure);
}

TEST_F(EngineTest, CloseOnLaunchAsksToExitOnlyAtThePromotionOfARunningGame) {
  ReleaseServer server;
  const Release r = release("1.0");
  start_installed(server, r)->shut_down();
  struct Case {
    std::string name;
    bool close_on_launch;
    std::string arguments;
    bool exit_requested;
  };
  const std::vector<Case> cases = {
      {"still running at the promotion", true, "--lifetime-ms=30000", true},
      {"ended before the promotion", true, "--lifetime-ms=0", false},
      {"setting off", false, "--lifetime-ms=30000", false},
  };
  for (const Case& c : cases) {
    LogCapture log("launcher::engine");
    EngineStart options = start_options(server.base_url());
    // Long enough to see the starting state first, and for the game with a lifetime of 0 to end
    // before it would be promoted.
    options.config.promote_after = 1s;
    // The engine starts with the opposite setting, so a pass shows that the later call is the one
    // that took effect.
    options.close_on_launch = !c.close_on_launch;
    options.game_options = extra(c.arguments);
    auto engine = start(std::move(options));
    engine->engine().set_close_on_launch(c.close_on_launch);  // the window's later change counts
    engine->wait_idle(c.name);
    engine->send(command::Play{});
    EngineState s = engine->wait_for(
        [](const EngineState& st) { return st.game_status != GameStatus::idle || st.failure; }, c.name);
    EXPECT_EQ(s.game_status, GameStatus::starting) << c.name;
    EXPECT_FALSE(s.exit_requested) << c.name << ": not at the start";
    EXPECT_EQ(primary_action(s), (PrimaryAction{PrimaryAction::Kind::busy, "Starting…"})) << c.name;
    if (c.arguments == "--lifetime-ms=0") {
      s = engine->wait_for(
          [&](const EngineState& st) { return logged(log, "game exited") && st.game_status == GameStatus::idle; },
          c.name);
    } else {
      s = engine->wait_for([](const EngineState& st) { return st.game_status == GameStatus::running; }, c.name);
      EXPECT_TRUE(logged(log, c.close_on_launch ? "game is running; closing the launcher" : "game is running"))
          << c.name;
    }
    EXPECT_EQ(s.exit_requested, c.exit_requested) << c.name;
    EXPECT_FALSE(s.failure) << c.name;
    // The 30 s games outlive their engine, and the next case starts another one on the same root.
    engine->shut_down();
    end_games();
  }
}

TEST_F(EngineTest, GameWhoseFirstProcessStartsTheRealGameAndEndsIsRunning) {
  ReleaseServer server;
  const Release r = release("1.0");
  start_installed(server, r)->shut_down();
  // The first process starts the real game (a second copy of the program,
  // from the version folder) and ends with code 0 once it runs, as a
  // bootstrapper does.
  const fs::path game = system::game_executable(root(), "1.0");
  const fs::path real = game.parent_path() / "real-game";
  fs::rename(game, real);
  // The script runs its neighbour real-game in the background and lives on for 0.3 s, about six
  // scans at quick_config's 50 ms, so the two processes overlap and the scan can find the real one
  // before the first ends.
  launcher::test::write_file(game,
                             "#!/bin/sh\n\"$(dirname \"$0\")/real-game\" --lifetime-ms=30000 &\nsleep 0.3\nexit 0\n");
  ::chmod(game.c_str(), 0755);

  LogCapture log("launcher::engine");
  EngineStart options = start_options(server.base_url());
  options.config.promote_after = 1h;  // only the scan can make it Running
  options.close_on_launch = true;
  auto engine = start(std::move(options));
  engine->wait_idle();
  engine->send(command::Play{});
  EngineState s = engine->wait_for(
      [&](const EngineState& st) {
        return logged(log, "game exited: exit code: 0") && st.game_status != GameStatus::starting;
      },
      "the first process to end");
  EXPECT_EQ(s.game_status, GameStatus::running);
  EXPECT_TRUE(s.exit_requested) << "close-on-launch fires for the real game";
  EXPECT_FALSE(s.failure);
  EXPECT_TRUE(logged(log, "game is running; closing the launcher"));
  engine->shut_down();
  end_games();
}

TEST_F(EngineTest, ShutdownAbandonsAStatusRequestTheServerNeverAnswers) {
  ReleaseServer server;
  // Held before the first byte, and set up before the engine starts, since its poller may ask
  // right away.
  server.hold("/status", 0);
  EngineStart options = start_options(server.base_url());
  // Left alone, the request would wait an hour.
  options.config.fetch.head = 1h;
  options.config.fetch.total = 1h;
  auto engine = start(std::move(options));
  engine->wait_idle();
  // Without a request in flight the shutdown would have nothing to abandon; being idle doesn't
  // prove that one was sent.
  ASSERT_TRUE(eventually([&] { return server.count("/status") == 1; }));

  engine->engine().shutdown(10s);
  std::set<std::string> names;
  // Linux lists each live thread of the process here, and its comm file holds the name followed by
  // a newline. Names are at most 15 characters, which launcher-worker just fits.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    names.insert(launcher::test::read_file(task.path() / "comm"));
  }
  EXPECT_FALSE(names.contains("status\n")) << "the request in flight was abandoned and the thread joined";
  EXPECT_FALSE(names.contains("launcher-worker\n"));
  // Only released after the checks, so the server's answer can't be what ended the thread.
  server.release_hold();
}

TEST_F(EngineTest, GameStartedElsewhereShowsRunningAndIsNotStartedTwice) {
  LogCapture log;
  ReleaseServer server;
  auto engine = start_installed(server, release("1.0"));

  // Started by hand from the install root, as another launcher would.
  const fs::path exe = fs::canonical(system::game_executable(root(), "1.0"));
  // posix_spawn wants an array of writable char pointers ended by a null. They point into `args`,
  // which must not change or go away before the call.
  std::vector<std::string> args{exe.string(), "--lifetime-ms=30000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The engine has no child process of its own to follow here, so only its scan of running
  // processes can bring this change.
  EngineState s = engine->wait_for([](const EngineState& st) { return st.game_status == GameStatus::running; },
                                   "the outside game to be seen");
  EXPECT_EQ(primary_action(s).kind, PrimaryAction::Kind::running);
  EXPECT_EQ(main_button_command(s, primary_action(s)), std::nullopt);

  // Play is expected to do nothing that can be waited for. The uninstall queued behind it is
  // refused with a failure, which shows that Play has had its turn.
  engine->send(command::Play{});
  engine->send(command::Uninstall{});
  s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the refused uninstall");
  EXPECT_FALSE(logged(log, "started Dunmarrow")) << "no second copy";
  EXPECT_EQ(s.game_status, GameStatus::running);
  EXPECT_FALSE(fs::exists(root() / "game-output.log"));
  EXPECT_EQ(s.failure->title, "Close DunMarrow first");
  EXPECT_EQ(s.failure->explanation, "The game is running, so its files can't be removed.");
  EXPECT_EQ(s.failure->retry, std::nullopt);
  EXPECT_TRUE(fs::exists(exe)) << "nothing was removed";
  EXPECT_EQ(s.installed, "1.0");

  // The old failure would satisfy the next wait before the repair was even looked at.
  engine->engine().dismiss_failure();
  engine->send(command::Repair{});
  s = engine->wait_for([](const EngineState& st) { return st.failure.has_value(); }, "the refused repair");
  EXPECT_EQ(s.failure->explanation, "The game is running, so its files can't be replaced.");

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The game is this test's own child, so after the kill it stays a zombie until waitpid collects
  // it; only then has the process gone entirely.
  engine->wait_for([](const EngineState& st) { return st.game_status == GameStatus::idle; }, "the game gone");
}

TEST_F(EngineTest, PlayChoosesAUsableVersionAndReportsWhatItCannotStart) {
  LogCapture log;
  ReleaseServer server;
  EngineStart options = start_options(server.base_url());
  // Makes the games end at once, so a play below can be awaited to its exit.
  options.game_args = {"--lifetime-ms=0"};
  auto engine = start_installed(server, release("1.0"), options);
  serve(server, release("1.1"));
  engine->send(command::Refresh{});
  engine->wait_for([](const EngineState& st) { return !st.task && st.update_check.version == "1.1"; }, "1.1 seen");
  engine->send(command::Install{});
  engine->wait_for([](const EngineState& st) { return !st.task && st.installed == "1.1"; }, "1.1 installed");

  // Plays and waits for a new exit or a failure, whichever comes first. A failure left from before
  // would end the wait at once, so each one is dismissed before the next call.
  auto play = [&](command::Play command, std::string_view what) {
    const std::size_t before = log_count(log, "game exited");
    engine->send(std::move(command));
    return engine->wait_for(
        [&](const EngineState& st) {
          return (log_count(log, "game exited") > before && st.game_status == GameStatus::idle) || st.failure;
        },
        what);
  };

  // The current version's executable is gone: the previous one is played,
  // also when the gone one is asked for by name.
  fs::remove(system::game_executable(root(), "1.1"));
  play(command::Play{"1.1"}, "the fall-back game");
  EXPECT_TRUE(logged(log, "started Dunmarrow 1.0 (PID "));
  EXPECT_FALSE(logged(log, "started Dunmarrow 1.1"));
  EXPECT_NE(game_output().find("arg 1: [--lifetime-ms=0]"), std::string::npos) << game_output();

  // Options the game cannot be given.
  engine->set_game_options(extra("-windowed \"unclosed"));
  // The quote is never closed, so the options can't be split into arguments and no game starts.
  EngineState s = play(command::Play{}, "the options failure");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Check Game options in Settings");
  EXPECT_EQ(s.failure->retry, std::nullopt);
  engine->engine().dismiss_failure();
  // The bad options would otherwise stop the next two plays before they reach what they test.
  engine->set_game_options({});

  // A version that exists but cannot be started, with nothing to fall back to.
  launcher::test::write_file(root() / "current", "{\"current\":\"1.0\",\"previous\":null}\n");
  // Without an execute bit the start fails with a permission error, even for root, while the file
  // is still there to be chosen.
  fs::permissions(system::game_executable(root(), "1.0"), fs::perms::owner_read);
  s = play(command::Play{}, "the start failure");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Couldn't start DunMarrow");
  EXPECT_EQ(s.failure->explanation,
            "The launcher isn't allowed to write to the install folder. Choose another folder in Settings, or close "
            "programs using it.");
  EXPECT_TRUE(s.failure->details.starts_with("starting ")) << s.failure->details;
  EXPECT_EQ(s.failure->retry, Command(command::Play{}));
  engine->engine().dismiss_failure();

  // Nothing left to play.
  fs::remove(system::game_executable(root(), "1.0"));
  s = play(command::Play{}, "nothing to play");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Nothing to play yet");
  EXPECT_EQ(s.failure->explanation, "DunMarrow isn't installed.");
  EXPECT_EQ(s.failure->retry, std::nullopt);
}

TEST_F(EngineTest, PlayerCountIsPublishedOnlyWhenItChanges) {
  LogCapture log("launcher::engine");
  ReleaseServer server;
  server.put("/status", R"({"players_online": 12})");
  EngineStart options = start_options(server.base_url());
  options.config.status_interval = 20ms;
  auto engine = start(std::move(options));
  EngineState s = engine->wait_for(
      [](const EngineState& st) {
        // The refresh must be over too: the generation is compared below, and a publication by the
        // refresh would move it.
        return !st.task && st.update_check.kind != UpdateCheck::Kind::unknown &&
               st.players == PlayerCount{PlayerCount::Kind::known, 12};
      },
      "12 players");
  // Three more answers of the same number change nothing.
  const std::size_t asked = server.count("/status");
  // wait_for can't show that nothing was published, so the requests are counted and the generation
  // must stand still meanwhile.
  ASSERT_TRUE(eventually([&] { return server.count("/status") >= asked + 3; }));
  EXPECT_EQ(engine->snapshot().generation, s.generation);

  server.put("/status", "gone", 404);
  s = engine->wait_for([](const EngineState& st) { return st.players.kind == PlayerCount::Kind::unavailable; },
                       "the count unavailable");
  EXPECT_TRUE(logged(log, "server status unavailable: no status endpoint"));
  // A failed answer must not stop the poller: the count comes back when the server does.
  server.put("/status", R"({"players_online": 7})");
  engine->wait_for(
      [](const EngineState& st) {
        return st.players == PlayerCount{PlayerCount::Kind::known, 7};
      },
      "7 players");
}

TEST_F(EngineTest, ShutdownEndsEveryThreadEvenInTheMiddleOfItsWaits) {
  ReleaseServer server;
  server.put("/status", R"({"players_online": 1})");
  EngineStart options = start_options(server.base_url());
  // These waits of an hour are far beyond the 30 s that shut_down gives, so the threads can end in
  // time only if the shutdown breaks into them.
  options.config.status_interval = std::chrono::hours(1);
  options.config.monitor_poll = std::chrono::hours(1);
  options.config.sleep_slice = 100ms;
  auto engine = start(std::move(options));
  // A known count means the first request is answered, so the poller's next one is an hour off.
  engine->wait_for([](const EngineState& st) { return st.players.kind == PlayerCount::Kind::known && !st.task; },
                   "the first count");
  engine->shut_down();
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    names.insert(launcher::test::read_file(task.path() / "comm"));
  }
  EXPECT_FALSE(names.contains("status\n")) << "joined, not left behind";
  EXPECT_FALSE(names.contains("game-monitor\n"));
  EXPECT_FALSE(names.contains("launcher-worker\n"));
}

}  // namespace
}  // namespace launcher::engine::harness
