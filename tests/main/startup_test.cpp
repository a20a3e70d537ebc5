/*
 * Tests the way from command line and environment to a start decision, first in process and then
 * on the built program. parse_startup gets an argument vector and an EnvLookup over a map, so the
 * real environment plays no part, and startup_mode picks the mode from the parsed options.
 * run_launcher starts the binary with an explicit environment and returns its exit code and both
 * output streams. With it the later tests check that errors, help and log lines reach the right
 * stream.
 */
#include "core/startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <regex>

#include "support/temp_dir.h"

namespace launcher {

// gtest finds this by argument-dependent lookup, so it must stand in the namespace of
// StartupOptions and outside the unnamed one. An absent option prints as none and an empty install
// folder as "", which keeps the two apart in a failure message.
void PrintTo(const StartupOptions& o, std::ostream* os) {
  *os << "{install_dir=" << (o.install_dir ? testing::PrintToString(o.install_dir->string()) : "none")
      << " base_url=" << o.base_url << " base_url_given=" << o.base_url_given
      << " game_args=" << testing::PrintToString(o.game_args) << " ui_preview=" << o.ui_preview.value_or("none")
      << " after_self_update=" << (o.after_self_update ? std::to_string(*o.after_self_update) : "none")
      << " limit_rate=" << (o.limit_rate ? std::to_string(*o.limit_rate) : "none")
      << " wait_for_lock=" << o.wait_for_lock << " headless=" << o.headless << " show_help=" << o.show_help
      << " show_version=" << o.show_version << "}";
}

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The map is captured by copy, so a temporary such as lookup({}) is fine and the returned function
// may outlive the argument.
EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    // Unset and set to empty are different answers, and the cases rely on it: an empty
    // DUNMARROW_DOWNLOAD_URL is an error, an unset one gives the default.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The options a case expects: the defaults with `change` applied.
template <class F>
StartupOptions with(F change) {
  StartupOptions o;
  change(o);
  return o;
}
// Also what a case expects when a bad value is dropped, such as a self-update version of "abc".
const StartupOptions kDefaults;

// Options such as --install-dir take the next argument whatever it looks like: "--install-dir
// --headless" sets the folder to "--headless" and leaves headless off. The "needs a path" error
// comes when the line ends before a value.
TEST(Startup, ArgumentsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string error;  // empty: the options must parse
    // Not looked at when error is set, so those cases leave it empty.
    StartupOptions expected;
    StartupMode mode = StartupMode::window;
  };
  // Not valid UTF-8. These bytes pass unchanged as a game argument or an install folder, while
  // --base-url refuses them. In DUNMARROW_DOWNLOAD_URL they are ignored and the default stays.
  const std::string bad = "\xFF\xFE";
  // Many numbers below sit at an edge. 4294967295 is the largest 32-bit unsigned value and is
  // taken; 4294967296 is dropped. A later --after-self-update replaces an earlier one even when it
  // is bad, so "5" then "x" leaves none. For the speed, 0.1 and 10000 are the ends of the range
  // and 0.05 and 20000 fall outside it. A speed of 0 is stored as a value, which is not the same
  // as an empty optional.
  const Case cases[] = {
      {{}, {}, "", kDefaults},
      // Only the launcher's own spellings are options; the rest goes to the game.
      {{"--help", "-h", "--HEADLESS", "--headless "}, {}, "", with([](auto& o) {
         // Matching is by exact text, so another case or a trailing space makes a game argument.
         // Plain --help goes to the game; the launcher answers to --launcher-help.
         o.game_args = {"--help", "-h", "--HEADLESS", "--headless "};
       })},
      {{bad, "x"}, {}, "", with([&](auto& o) {
         o.game_args = {bad, "x"};
       })},
      {{"--", "--headless"}, {}, "", with([](auto& o) { o.game_args = {"--headless"}; })},
      {{"a", "--", "--install-dir", "--", "b"}, {}, "", with([](auto& o) {
         // The first "--" is dropped and ends the launcher's options, so --install-dir needs no
         // path here. The second one is passed on like an ordinary argument.
         o.game_args = {"a", "--install-dir", "--", "b"};
       })},
      {{"--headless"}, {}, "", with([](auto& o) { o.headless = true; }), StartupMode::headless},
      {{"--wait-for-lock"}, {}, "", with([](auto& o) { o.wait_for_lock = true; })},
      // The version wins over the help, and the help over the console flow.
      {{"--launcher-help", "--launcher-version"},
       {},
       "",
       with([](auto& o) { o.show_help = o.show_version = true; }),
       StartupMode::print_version},
      {{"--headless", "--launcher-help"},
       {},
       "",
       with([](auto& o) { o.headless = o.show_help = true; }),
       StartupMode::print_help},
      // Install folder: any bytes, the option over the environment, the later option over the earlier.
      {{"--install-dir"}, {}, "--install-dir needs a path", {}},
      {{"--install-dir", "--headless"}, {}, "", with([](auto& o) { o.install_dir = "--headless"; })},
      {{"--install-dir", bad}, {}, "", with([&](auto& o) { o.install_dir = bad; })},
      {{"--install-dir", "/a", "--install-dir", "/b"}, {}, "", with([](auto& o) { o.install_dir = "/b"; })},
      {{}, {{"DUNMARROW_INSTALL_DIR", ""}}, "", with([](auto& o) { o.install_dir = ""; })},
      {{"--install-dir", "/a"}, {{"DUNMARROW_INSTALL_DIR", "/e"}}, "", with([](auto& o) { o.install_dir = "/a"; })},
      // Download URL.
      {{"--base-url"}, {}, "--base-url needs a URL", {}},
      {{"--base-url", bad}, {}, "URL is not UTF-8", {}},
      {{"--base-url", ""}, {}, "download URL is empty", {}},
      {{}, {{"DUNMARROW_DOWNLOAD_URL", ""}}, "download URL is empty", {}},
      {{}, {{"DUNMARROW_DOWNLOAD_URL", bad}}, "", kDefaults},
      {{}, {{"DUNMARROW_DOWNLOAD_URL", "http://127.0.0.1:8080/d/"}}, "", with([](auto& o) {
         o.base_url = "http://127.0.0.1:8080/d/";
         // The environment sets this flag just as the option does.
         o.base_url_given = true;
       })},
      {{"--base-url", "http://127.0.0.1/b/"},
       {{"DUNMARROW_DOWNLOAD_URL", "http://127.0.0.1/e/"}},
       "",
       with([](auto& o) {
         o.base_url = "http://127.0.0.1/b/";
         o.base_url_given = true;
       })},
      // A base given on the line means that server alone, even when it is the default.
      {{"--base-url", std::string(DEFAULT_BASE_URL)}, {}, "", with([](auto& o) { o.base_url_given = true; })},
      // Preview state.
      {{"--ui-preview"}, {}, "--ui-preview needs a state name", {}},
      {{"--ui-preview", bad}, {}, "--ui-preview needs a state name", {}},
      {{"--ui-preview", "installing"}, {}, "", with([](auto& o) { o.ui_preview = "installing"; })},
      // Version after a self-update: a bad number is dropped without an error.
      {{"--after-self-update"}, {}, "--after-self-update needs a version", {}},
      {{"--after-self-update", "+7"}, {}, "", with([](auto& o) { o.after_self_update = 7; })},
      {{"--after-self-update", "007"}, {}, "", with([](auto& o) { o.after_self_update = 7; })},
      {{"--after-self-update", "4294967295"}, {}, "", with([](auto& o) { o.after_self_update = 4294967295u; })},
      {{"--after-self-update", "4"}, {}, "", with([](auto& o) { o.after_self_update = 4; })},
      {{"--after-self-update", "abc"}, {}, "", kDefaults},
      {{"--after-self-update", "-7"}, {}, "", kDefaults},
      {{"--after-self-update", "4294967296"}, {}, "", kDefaults},
      {{"--after-self-update", ""}, {}, "", kDefaults},
      {{"--after-self-update", "+"}, {}, "", kDefaults},
      {{"--after-self-update", " 7"}, {}, "", kDefaults},
      {{"--after-self-update", "7 "}, {}, "", kDefaults},
      {{"--after-self-update", bad}, {}, "", kDefaults},
      {{"--after-self-update", "5", "--after-self-update", "x"}, {}, "", kDefaults},
      {{"--after-self-update", "--headless"}, {}, "", kDefaults},
      // Download speed limit, in MB/s: the option over the environment; 0 or
      // "off" is no limit for this run, over the settings' one.
      {{"--limit-rate", "2.5"}, {}, "", with([](auto& o) { o.limit_rate = 2.5; })},
      {{"--limit-rate", "12,5"}, {}, "", with([](auto& o) { o.limit_rate = 12.5; })},
      {{"--limit-rate", "100"}, {}, "", with([](auto& o) { o.limit_rate = 100; })},
      {{"--limit-rate", ".5"}, {}, "", with([](auto& o) { o.limit_rate = 0.5; })},
      {{"--limit-rate", "0.1"}, {}, "", with([](auto& o) { o.limit_rate = 0.1; })},
      {{"--limit-rate", "10000"}, {}, "", with([](auto& o) { o.limit_rate = 10000; })},
      {{"--limit-rate", "0"}, {}, "", with([](auto& o) { o.limit_rate = 0; })},
      {{"--limit-rate", "off"}, {}, "", with([](auto& o) { o.limit_rate = 0; })},
      {{}, {{"DUNMARROW_LIMIT_RATE", "3"}}, "", with([](auto& o) { o.limit_rate = 3; })},
      {{}, {{"DUNMARROW_LIMIT_RATE", ""}}, "", kDefaults},
      {{"--limit-rate", "1"}, {{"DUNMARROW_LIMIT_RATE", "3"}}, "", with([](auto& o) { o.limit_rate = 1; })},
      {{"--limit-rate"}, {}, "--limit-rate needs a speed in MB/s, like 2.5 (0 turns the limit off)", {}},
      {{"--limit-rate", "fast"},
       {},
       "--limit-rate: \"fast\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", "2MB"},
       {},
       "--limit-rate: \"2MB\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", "-1"},
       {},
       "--limit-rate: \"-1\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", "1e3"},
       {},
       "--limit-rate: \"1e3\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", "1.2.3"},
       {},
       "--limit-rate: \"1.2.3\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", " 2"},
       {},
       "--limit-rate: \" 2\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", bad},
       {},
       "--limit-rate: the value is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      {{"--limit-rate", "0.05"},
       {},
       "--limit-rate: 0.05 MB/s is below the lowest limit, 0.1 MB/s (0 turns the limit off)",
       {}},
      {{"--limit-rate", "20000"},
       {},
       "--limit-rate: 20000 MB/s is above the highest limit, 10000 MB/s (0 turns the limit off)",
       {}},
      {{},
       {{"DUNMARROW_LIMIT_RATE", "slow"}},
       "DUNMARROW_LIMIT_RATE: \"slow\" is not a number of MB/s, like 2.5 (0 turns the limit off)",
       {}},
      // An argument error wins over everything else on the line.
      {{"--launcher-version", "--base-url"}, {}, "--base-url needs a URL", {}},
  };
  for (const Case& c : cases) {
    // The program's own path has to come first: the parser skips it, as the case without arguments
    // expects no game arguments.
    std::vector<std::string> argv{"/usr/bin/dunmarrow-launcher"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Result<StartupOptions> parsed = parse_startup(argv, lookup(c.env));
    std::string label = testing::PrintToString(c.args) + " env " + testing::PrintToString(c.env);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << label;
      // The whole chain of causes is compared, so a cause added below the message would fail the
      // case.
      EXPECT_EQ(parsed.error().chain_text(), c.error) << label;
      // A failed result holds no options, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << label << ": " << parsed.error().chain_text();
    EXPECT_EQ(*parsed, c.expected) << label;
    // Checked for each case that parses, so an option like --wait-for-lock is also shown to leave
    // the mode at window.
    EXPECT_EQ(startup_mode(*parsed), c.mode) << label;
  }
}

TEST(Startup, LogMirrorOnlyForExactlyOne) {
  EXPECT_FALSE(log_mirror_requested(lookup({})));
  // The text is compared, not a number or a truth value: "01" and "1 " leave the mirror off like
  // an unset variable.
  for (const auto& [value, on] : std::map<std::string, bool>{
           {"1", true}, {"yes", false}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}}) {
    EXPECT_EQ(log_mirror_requested(lookup({{"DUNMARROW_LOG_STDERR", value}})), on) << value;
  }
}

TEST(Startup, DefaultInstallRoot) {
  struct Case {
    Env env;
    std::string expected;  // a path, or the error text when it starts with no "/"
  };
  const Case cases[] = {
      // The usage text promises ~/.local/share/dunmarrow; no other variable moves it.
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}}, "/home/p/.local/share/dunmarrow"},
      {{{"HOME", "/home/p"}}, "/home/p/.local/share/dunmarrow"},
      {{{"XDG_DATA_HOME", "/data"}}, "HOME is not set"},
      {{}, "HOME is not set"},
      {{{"HOME", ""}}, "HOME is not set"},
      {{{"HOME", "relative"}}, "HOME is not set"},
  };
  for (const Case& c : cases) {
    auto root = default_install_root(lookup(c.env));
    // This can tell the two kinds apart because the expected paths are absolute and the error text
    // starts with "H". An empty or relative HOME gives the same error as none.
    if (c.expected.starts_with("/")) {
      ASSERT_TRUE(root.has_value()) << c.expected;
      EXPECT_EQ(*root, fs::path(c.expected));
    } else {
      ASSERT_FALSE(root.has_value()) << c.expected;
      EXPECT_EQ(root.error().chain_text(), c.expected);
    }
  }
}

TEST(Startup, UsageNamesTheSpeedLimit) {
  // The line feeds at both ends make this match a whole line, spacing included, and not just a
  // part of one.
  EXPECT_NE(USAGE.find("\n  --limit-rate MBPS   download speed limit in MB/s, like 2.5 (0: none); instead of the "
                       "setting\n"),
            std::string_view::npos);
  EXPECT_NE(USAGE.find("DUNMARROW_LIMIT_RATE=MBPS"), std::string_view::npos);
}

TEST(Startup, UsageNamesTheDefaultDownloadUrl) {
  // Whoever prints the text adds the last line feed, as the program test below expects with usage
  // + "\n". Nine line feeds inside therefore mean ten lines.
  EXPECT_FALSE(USAGE.ends_with("\n"));
  EXPECT_EQ(std::count(USAGE.begin(), USAGE.end(), '\n'), 9);
  // The expected line is built from the constant, so the help has to follow when the default URL
  // changes.
  EXPECT_NE(USAGE.find(fmt::format("\n  --base-url URL/     downloads URL (default {})\n", DEFAULT_BASE_URL)),
            std::string_view::npos);
}

struct Outcome {
  // Stays -1 when the program can't be started or is ended by a signal. No case expects -1, so
  // either one fails the test.
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the launcher binary with exactly the environment given, its output
// streams captured in files.
Outcome run_launcher(const std::vector<std::string>& args, const Env& env) {
  // Holds the captured output, so it has to live until both files have been read at the end.
  test::TempDir dir;
  std::vector<std::string> argv_text{LAUNCHER_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  // The pointers lead into the strings, so both vectors of text must be complete first: growing
  // one later could move its strings and leave the pointers dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  // posix_spawn takes no lengths; a null pointer marks the end of each array.
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that asks for input gets end of file at once instead of waiting on the terminal of
  // the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out_path = (dir / "out").string(), err_path = (dir / "err").string();
  // With files instead of pipes the child can't block on a full pipe, and nothing has to be read
  // while it runs.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Outcome outcome;
  // The path is used as it is, without a PATH search, and envp takes the place of this process's
  // environment. A failure is the return value, not errno.
  int e = posix_spawn(&pid, LAUNCHER_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return outcome;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  outcome.out = test::read_file(dir / "out");
  outcome.err = test::read_file(dir / "err");
  return outcome;
}

// Exit code 2 stands for refused arguments, with the reason and the usage on standard error. 1 is
// a run that failed, and 0 goes with text that was asked for, which is on standard output.
TEST(Startup, ProgramExitCodesAndStreams) {
  // The cases join this with + to other strings, which the string view itself doesn't offer.
  const std::string usage(USAGE);
  // Text mode without a home has no install root to work in.
  const std::string text_mode = "Dunmarrow launcher: HOME is not set\n";
  struct Case {
    std::vector<std::string> args;
    // The program gets nothing beyond this, so an empty map means no HOME and no display.
    Env env;
    int code;
    std::string out;
    std::string err;
  };
  // --help in the last case belongs to the game, so the launcher tries its window and ends with 1
  // instead of printing help.
  const Case cases[] = {
      {{"--install-dir"}, {}, 2, "", "Dunmarrow launcher: --install-dir needs a path\n" + usage + "\n"},
      {{}, {{"DUNMARROW_DOWNLOAD_URL", ""}}, 2, "", "Dunmarrow launcher: download URL is empty\n" + usage + "\n"},
      {{"--limit-rate", "fast"},
       {},
       2,
       "",
       "Dunmarrow launcher: --limit-rate: \"fast\" is not a number of MB/s, like 2.5 (0 turns the limit off)\n" +
           usage + "\n"},
      {{"--launcher-version", "--launcher-help"}, {}, 0, "3\n", ""},
      {{"--launcher-help"}, {}, 0, "Dunmarrow launcher v3\n" + usage + "\n", ""},
      {{"--headless"}, {}, 1, "", text_mode},
      // Without a home the error box (standard error, with no display) comes first, then text mode.
      {{"--help"},
       {},
       1,
       "",
       "DunMarrow launcher: HOME is not set\nThe launcher window couldn't open (HOME is not set). "
       "Continuing in text mode.\n\n" +
           text_mode},
  };
  for (const Case& c : cases) {
    Outcome o = run_launcher(c.args, c.env);
    std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.code, c.code) << label;
    // Both streams are compared in full, so a stray log line would fail the case.
    EXPECT_EQ(o.out, c.out) << label;
    EXPECT_EQ(o.err, c.err) << label;
  }
}

TEST(Startup, LogLinesReachStandardErrorOnlyWhenAskedWithOne) {
  // A real home takes the launcher past the "HOME is not set" stop.
  test::TempDir home;
  // multiline lets ^ and $ match at each line, which is needed because the log line stands among
  // other output.
  const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ INFO  opening the launcher window \(v3\)$)",
                        std::regex::multiline);
  for (const auto& [value, mirrored] : std::map<std::string, bool>{{"1", true}, {"yes", false}}) {
    // Text mode then runs the console flow; a loopback port where nothing
    // listens keeps it from reaching the default download server.
    Outcome o = run_launcher({}, {{"HOME", home.path().string()},
                                  {"DUNMARROW_DOWNLOAD_URL", "http://127.0.0.1:1/downloads/"},
                                  {"DUNMARROW_LOG_STDERR", value}});
    EXPECT_EQ(o.code, 1) << value;
    EXPECT_EQ(std::regex_search(o.err, line), mirrored) << value << "\n" << o.err;
    // The window was tried in both runs, so with "yes" the log line is absent because it isn't
    // mirrored, not because the launcher stopped earlier.
    EXPECT_NE(o.err.find("Continuing in text mode."), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace launcher
