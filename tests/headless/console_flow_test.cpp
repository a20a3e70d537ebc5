// End to end: the real launcher binary in --headless mode against releases
// made by the real release maker and served on loopback, with a temporary
// install root. The sample game stands in for the game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/hex.h"
#include "manifest/release_signing.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

// Runs a launcher process against a local HTTP server and checks what it leaves behind: exit code,
// standard error, the files under the install root and the requests the server counted. A test
// publishes a release into the served folder, starts a ReleaseServer on it, runs the launcher
// through the fixture, then reads the results back. Publishing again under a running server is how
// an update appears, since files are read from disk at each request. Runs within a test share one
// install root, so their order matters, and a started game must have exited before the next run is
// expected to start another.
extern char** environ;

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Besides naming the file, this decides how the server answers: only a request for this name can
// be stalled, resumed by range or recorded in last_range_. Other files go out whole.
constexpr std::string_view ARCHIVE = "Dunmarrow-Linux.tar.gz";

// Serves a release folder at /downloads/ with byte ranges, and a player count
// at /status. Can hold the archive half-sent to leave a launcher mid-download.
class ReleaseServer {
 public:
  // Over HTTPS with `pki`'s server certificate when given.
  explicit ReleaseServer(fs::path folder, std::optional<test::TestPki> pki = std::nullopt)
      : folder_(std::move(folder)),
        server_([this](const test::HttpRequest& r, test::HttpConnection& c) { handle(r, c); }, std::move(pki)) {}

  // Ends in a slash because file names are appended to it directly; handle() strips the same
  // prefix again.
  std::string base_url() const { return server_.url("/downloads/"); }
  // Answers the archive with its first half, then stalls until shut down.
  void stall_archive(bool on) { stall_.store(on); }
  // Counts requests, not completed downloads: a stalled or resumed transfer adds one for each
  // request made.
  int archive_requests() const { return requests(std::string(ARCHIVE)); }
  // How often the file `name` of the served folder was asked for.
  int requests(const std::string& name) const {
    // Tests ask while the server may be answering a launcher, so the map is read under the same
    // lock that handle() writes it with.
    std::lock_guard lock(mutex_);
    // Looked up with find, as operator[] would insert an entry and cannot be used in a const
    // method. A file not asked for counts as 0.
    auto it = requested_.find(name);
    return it == requested_.end() ? 0 : it->second;
  }
  std::size_t request_count() const { return server_.request_count(); }
  // The Range header of the latest archive request, empty when that request asked for the whole
  // file. Requests for other files leave it alone.
  std::optional<std::string> last_range() const {
    std::lock_guard lock(mutex_);
    return last_range_;
  }

 private:
  // Order matters here: the request is counted first, then checked against the folder, then
  // answered. Only the archive goes on past the plain whole-file answer, to the stall and the
  // range handling.
  void handle(const test::HttpRequest& request, test::HttpConnection& connection) {
    const std::string path = request.path();
    if (path == "/status") return connection.respond(200, R"({"players_online": 12})");
    constexpr std::string_view prefix = "/downloads/";
    // "/downloads/manifest.json" gives "manifest.json". A path outside the prefix gives an empty
    // name, which is answered with 404 below.
    std::string name = path.substr(0, prefix.size()) == prefix ? path.substr(prefix.size()) : "";
    {
      std::lock_guard lock(mutex_);
      // Counted before the file is known to exist, so requests answered with 404 count too. The
      // signing test relies on this: its unsigned release has no signature file, yet the request
      // for one is part of the expected total.
      ++requested_[name];
    }
    // A slash left in the name means a subfolder or a path leading out of the folder; both get
    // 404, as only files directly in the folder are served.
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(folder_ / name))
      return connection.respond(404, "not found");
    std::string body = test::read_file(folder_ / name);
    if (name != ARCHIVE) return connection.respond(200, body);

    std::optional<std::string> range = request.header("Range");
    {
      std::lock_guard lock(mutex_);
      // Assigned even when the header is absent, so a request for the whole file clears the range
      // of an earlier one.
      last_range_ = range;
    }
    if (stall_.load()) {
      // The head announces the full size but only half the body follows, so the launcher sees a
      // download still in progress and not a finished short file. The range is ignored while
      // stalling.
      connection.respond_head(200, body.size());
      connection.write(std::string_view(body).substr(0, body.size() / 2));
      connection.sleep_for(120s);
      return;
    }
    std::uint64_t from = 0;
    // Only the open form "bytes=N-" is understood, the one a resumed download sends. Any other
    // form leaves `from` at 0 and gets the whole file.
    if (range && range->starts_with("bytes=") && range->ends_with("-")) {
      // Drops the 6 characters of "bytes=" and the closing dash: "bytes=400-" has 10 characters,
      // so 10 - 7 = 3 digits are taken from position 6, giving "400".
      std::string_view digits = std::string_view(*range).substr(6, range->size() - 7);
      std::from_chars(digits.data(), digits.data() + digits.size(), from);
    }
    // A start of 0 needs no partial answer, and one at or past the end has nothing left to send;
    // both get the whole file with status 200.
    if (from == 0 || from >= body.size()) return connection.respond(200, body);
    // For a body of 1000 bytes and a start of 400 this sends 600 bytes with "bytes 400-999/1000":
    // the last position is inclusive, hence the size minus one.
    connection.respond(206, std::string_view(body).substr(from),
                       {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                              "/" + std::to_string(body.size())}});
  }

  fs::path folder_;
  // Atomic because the test switches it while the server may be handling requests. A request that
  // is already stalled does not look at it again.
  std::atomic<bool> stall_{false};
  // Guards last_range_ and requested_; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::optional<std::string> last_range_;
  std::map<std::string, int> requested_;
  test::HttpServer server_;  // last: stopped first, while the members above still exist
};

struct Finished {
  // Stays -1 when the process was ended by a signal, including the kill after a timeout, so it
  // cannot be mistaken for a real exit status, which is 0 to 255.
  int exit_code = -1;
  std::string err;  // standard error
  std::string out;  // standard output
};

// A launcher process with standard input from the null device (as from a
// script) and its output streams captured in files.
class LauncherRun {
 public:
  // Spawns the process at once and returns without waiting. The folder must exist already, since
  // the stream files are created in it, and should belong to this run alone, because both files
  // are truncated on opening.
  LauncherRun(const fs::path& folder, const std::vector<std::string>& args, const std::string& input = "/dev/null",
              const std::string& program = DUNMARROW_LAUNCHER)
      : folder_(folder) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn wants an array of mutable C strings ending in a null pointer. The pointers lead
    // into the strings of `argv`, so that vector must stay unchanged and alive until the spawn
    // call has returned.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // The launcher's own variables would override the command line under test.
    std::vector<char*> env;
    // Other variables pass through, which is how the SSL_CERT_FILE set by the HTTPS test reaches
    // the launcher.
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("DUNMARROW_")) env.push_back(*e);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is opened from a path, so a test can hand over a terminal device instead of the
    // null device and make the launcher see an interactive input.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    std::string out = (folder_ / "stdout").string(), err = (folder_ / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Returns an error number instead of setting errno, which is why the check below formats `rc`.
    // The first argument vector entry doubles as the path; PATH is not searched.
    int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
  }
  // Ends a launcher that a test left running, for example after a failed assertion, and reaps it.
  // After finish() or kill_now() the pid is -1 and nothing is done.
  ~LauncherRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Can be read while the launcher still runs, as the streams go to files; tests poll it to see
  // how far the launcher has got.
  std::string err() const { return test::read_file(folder_ / "stderr"); }

  // Waits for the launcher to end; kills it after `limit`.
  Finished finish(std::chrono::milliseconds limit = 60s) {
    Finished result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means the child is still running, so the loop polls every 10 ms until it has
    // ended or the deadline has passed.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        // A non-fatal failure: the test is marked failed, but the process is still killed and
        // reaped and its output returned for the messages that follow.
        ADD_FAILURE() << "the launcher did not end in time; stderr:\n" << err();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The process has been reaped and its number may be given to another one, so the destructor
    // must not signal it any more.
    pid_ = -1;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = err();
    result.out = test::read_file(folder_ / "stdout");
    return result;
  }

  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // SIGKILL gives the launcher no chance to tidy up. Waiting for it before returning means that
  // its files no longer change, so a test can measure the partial download straight afterwards.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

// Polls `condition` every 10 ms for up to 20 s.
template <class F>
bool eventually(F condition) {
  // 2000 rounds of 10 ms make the 20 seconds; time spent in the condition itself comes on top.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Gives each test a temporary folder holding the install root, the served folder, the game sources
// and one numbered folder per run. The run helpers note the PIDs of the games started, so that
// they can be ended afterwards.
class ConsoleFlow : public ::testing::Test {
 protected:
  void TearDown() override {
    // Games outlive the launcher by design; end the ones this test started
    // that still run. A game that ended may have passed its number on to an
    // unrelated process, so only a process running a game from this test's
    // folder is touched.
    std::error_code ec;
    // The links in /proc show resolved paths, so the temporary folder is resolved as well before
    // comparing. The slash added below keeps a folder such as "/tmp/ab" from matching "/tmp/a".
    fs::path mine = fs::canonical(tmp_.path(), ec);
    for (pid_t pid : games_) {
      // The link cannot be read once the process is gone; the error code is then set and the PID
      // is skipped.
      fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe.string().starts_with(mine.string() + "/")) ::kill(pid, SIGKILL);
    }
  }

  fs::path root() const { return tmp_ / "root"; }
  fs::path www() const { return tmp_ / "www"; }

  // Publishes `version` of the sample game in the served folder, replacing
  // what was there.
  void publish(const std::string& version, std::vector<std::string> extra = {}) {
    fs::path game = tmp_ / ("game-" + version);
    fs::create_directories(game);
    fs::copy_file(SAMPLE_GAME, game / "Dunmarrow.exe", fs::copy_options::overwrite_existing);
    // Gives each version different contents, so a test can tell from the installed folder which
    // release was unpacked.
    test::write_file(game / "version.txt", version);
    std::vector<std::string> args{"--game", game.string(), "--version", version, "--out", www().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Finished made = run_program(MAKE_RELEASE, args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // Runs a tool to its end, with no time limit. Unlike the launcher it gets the full environment,
  // and its standard output is dropped, so `out` comes back empty.
  Finished run_program(const std::string& program, const std::vector<std::string>& args) {
    fs::path folder = tmp_ / ("run-" + std::to_string(runs_++));
    fs::create_directories(folder);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = (folder / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(folder / "stderr"), ""};
  }

  // Starts the launcher without waiting, for tests that act while it runs. The caller has to pass
  // the error output to remember_games itself if a game may have been started; run() does so.
  std::unique_ptr<LauncherRun> start(const std::string& base_url, std::vector<std::string> game_args = {},
                                     const std::string& input = "/dev/null",
                                     const std::string& program = DUNMARROW_LAUNCHER) {
    fs::path folder = tmp_ / ("run-" + std::to_string(runs_++));
    fs::create_directories(folder);
    // What follows "--" goes to the game, so launcher options cannot be added through `game_args`.
    // Tests that need other options build a LauncherRun themselves.
    std::vector<std::string> args{"--headless", "--install-dir", root().string(), "--base-url", base_url, "--"};
    // The default applies only when no game argument is given. A test passing its own arguments
    // has to include a lifetime if the game should end soon.
    if (game_args.empty()) game_args = {"--sample-lifetime-ms=300"};
    args.insert(args.end(), game_args.begin(), game_args.end());
    return std::make_unique<LauncherRun>(folder, args, input, program);
  }

  Finished run(const std::string& base_url, std::vector<std::string> game_args = {},
               const std::string& program = DUNMARROW_LAUNCHER) {
    // The temporary process object lives until finish() has returned its result by value, so
    // nothing refers to it afterwards.
    Finished done = start(base_url, std::move(game_args), "/dev/null", program)->finish();
    remember_games(done.err);
    return done;
  }

  // The PIDs of "Starting Dunmarrow {} (PID {})." lines.
  std::vector<pid_t> remember_games(const std::string& err) {
    // Static so that the pattern is compiled once. The parentheses of the message are escaped; the
    // one unescaped group captures the digits of the PID.
    static const std::regex started(R"(Starting Dunmarrow [0-9.]+ \(PID ([0-9]+)\)\.)");
    std::vector<pid_t> pids;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), started); it != std::sregex_iterator(); ++it) {
      pids.push_back(static_cast<pid_t>(std::stol((*it)[1])));
      games_.push_back(pids.back());
    }
    return pids;
  }

  // Waits until a started game has printed its exit line.
  void wait_for_game_exit() {
    // Needed between runs that should each start a game: a launcher that finds the game still
    // running starts none.
    EXPECT_TRUE(eventually([&] { return output().find("exits with") != std::string::npos; })) << output();
  }

  std::string output() const { return test::read_file(root() / "game-output.log"); }
  std::string pointer() const { return test::read_file(root() / "current"); }
  // Sorted because directory iteration has no fixed order. It throws when the versions folder does
  // not exist, so call it only once a launcher has created that.
  std::vector<std::string> version_folders() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / "versions")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::uint64_t partial_bytes() const {
    std::error_code ec;
    fs::path part = partial_file();
    std::uint64_t size = part.empty() ? 0 : fs::file_size(part, ec);
    // A launcher may rename or delete the file between the search and the size query. file_size
    // then returns the largest value, which would satisfy a wait for "more than 0 bytes", so an
    // error counts as 0.
    return ec ? 0 : size;
  }
  fs::path partial_file() const {
    std::error_code ec;
    // The error code turns a missing downloads folder into an empty listing, so this can be polled
    // before the launcher has created it.
    for (const auto& e : fs::directory_iterator(root() / "downloads", ec))
      if (e.path().extension() == ".part") return e.path();
    return {};
  }

  test::TempDir tmp_;
  int runs_ = 0;
  std::vector<pid_t> games_;
};

// A base URL on a loopback port where nothing listens: connections are
// refused at once, so no retry pause is ever reached.
std::string unreachable_base_url() {
  std::uint16_t port = 0;
  {
    // Binds a port only to learn a free number; the server goes at the end of this block, leaving
    // nothing listening there.
    test::HttpServer server([](const test::HttpRequest&, test::HttpConnection&) {});
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/downloads/";
}

TEST_F(ConsoleFlow, FreshInstallThenNothingToDoWhenUpToDate) {
  // This launcher reports itself as v3 in its log, so a release naming launcher 4 brings up the
  // notice about a newer launcher.
  publish("1.0", {"--launcher", "4"});
  // A partial download of an older release, no longer worth resuming.
  test::write_file(root() / "downloads" / "Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "stale");
  test::write_file(root() / "launcher-settings.json", R"({"game_options": {"capes": true}})");
  ReleaseServer server(www());

  Finished first = run(server.base_url(), {"--sample-lifetime-ms=300", "two words"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<std::string> in_order = {
      "Checking for Dunmarrow updates…\n",
      "A newer launcher is available at https://" + std::string(SITE_HOST) + "/ — download it when convenient.\n",
      "Downloading Dunmarrow 1.0…\n",
      "\rDownloading Dunmarrow 1.0… 100%   ",
      "\nVerifying and extracting Dunmarrow 1.0…\n",
      "Dunmarrow 1.0 is ready. Restart any running game to use this version.\n",
      "Starting Dunmarrow 1.0 (PID ",
  };
  // Each search starts where the previous match ended: a line that appears, but before its
  // predecessor, counts as missing. This also tells the plain "Downloading" line from the progress
  // line that repeats its words.
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    std::size_t found = first.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\nstderr:\n" << first.err;
    at = found + line.size();
  }
  // Compared as a whole, so the key order, the spacing and the closing newline of the pointer file
  // are part of what is checked.
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n");
  EXPECT_TRUE(fs::is_regular_file(root() / "versions/1.0/files.json"));
  EXPECT_EQ(test::read_file(root() / "versions/1.0/Dunmarrow/version.txt"), "1.0");
  EXPECT_EQ(partial_file(), fs::path()) << "the installed archive and the stale partial file are deleted";
  EXPECT_NE(test::read_file(root() / "launcher.log").find("headless launcher v3 in " + fs::canonical(root()).string()),
            std::string::npos);
  // The start-up line says which release keys the launcher trusts: none here.
  EXPECT_NE(
      test::read_file(root() / "launcher.log").find(" in " + fs::canonical(root()).string() + "; no release key\n"),
      std::string::npos);

  // The game got the settings' game options first, then the pass-through arguments.
  wait_for_game_exit();
  // One search over consecutive lines checks the order and the numbering too, and "two words" on a
  // single line shows that an argument with a space was not split.
  EXPECT_NE(output().find("arg 1: [-mmo-real-tune]\narg 2: [cloth=1]\narg 3: [--sample-lifetime-ms=300]\n"
                          "arg 4: [two words]\n"),
            std::string::npos)
      << output();

  Finished second = run(server.base_url());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The count covers both runs, so 1 is the download of the first.
  EXPECT_EQ(server.archive_requests(), 1) << "an up-to-date game is not downloaded again";
  EXPECT_EQ(server.requests("manifest.json.sig"), 0) << "a launcher built without release keys asks for no signature";
  EXPECT_EQ(second.err.find("Downloading"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("Starting Dunmarrow 1.0 (PID "), std::string::npos) << second.err;
}

// The download speed limit comes from the settings file, or for one run
// from --limit-rate, which 0 turns off whatever the settings say.
TEST_F(ConsoleFlow, SpeedLimitFromTheSettingsOrForOneRun) {
  publish("1.0");
  test::write_file(root() / "launcher-settings.json", R"({"download_limit_mbps": 50})");
  ReleaseServer server(www());
  // The log grows across runs, so each check looks only at the text added since the last one;
  // otherwise the limit logged by the first run would still be found in the third.
  std::size_t log_seen = 0;
  // The launcher log's lines since the last run.
  const auto run_with = [&](std::vector<std::string> options) {
    fs::path folder = tmp_ / ("run-" + std::to_string(runs_++));
    fs::create_directories(folder);
    // Assembled here because start() places "--" right after the base URL, and --limit-rate has to
    // come before it to reach the launcher.
    std::vector<std::string> args{"--headless", "--install-dir", root().string(), "--base-url", server.base_url()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", "--sample-lifetime-ms=300"});
    Finished done = LauncherRun(folder, args).finish();
    EXPECT_EQ(done.exit_code, 0) << done.err;
    remember_games(done.err);
    const std::string log = test::read_file(root() / "launcher.log");
    const std::string fresh = log.substr(log_seen);
    log_seen = log.size();
    return fresh;
  };
  const std::string given = run_with({"--limit-rate", "20"});
  EXPECT_EQ(test::read_file(root() / "versions/1.0/Dunmarrow/version.txt"), "1.0");
  EXPECT_NE(given.find("downloads limited to 20 MB/s"), std::string::npos) << given;
  EXPECT_EQ(given.find("50 MB/s"), std::string::npos) << given;
  // The game is installed by now, so this run has nothing to download; the limit is still expected
  // in its log.
  const std::string stored = run_with({});
  EXPECT_NE(stored.find("downloads limited to 50 MB/s"), std::string::npos) << stored;
  const std::string lifted = run_with({"--limit-rate", "0"});
  EXPECT_EQ(lifted.find("downloads limited"), std::string::npos) << lifted;
}

TEST_F(ConsoleFlow, UpdateKeepsTheOldVersionAsPreviousAndPrunesOlderOnes) {
  publish("1.0");
  ReleaseServer server(www());
  ASSERT_EQ(run(server.base_url()).exit_code, 0);
  wait_for_game_exit();

  for (const char* version : {"1.1", "1.2"}) {
    publish(version);
    Finished update = run(server.base_url());
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_NE(update.err.find(std::string("Dunmarrow ") + version + " is ready."), std::string::npos) << update.err;
    EXPECT_NE(update.err.find(std::string("Starting Dunmarrow ") + version + " (PID "), std::string::npos);
    wait_for_game_exit();
    EXPECT_NE(output().find("exits with 0"), std::string::npos);
  }
  // After three releases only the last two remain: 1.2 became current, 1.1 moved to previous, and
  // 1.0, named by neither, was removed.
  EXPECT_EQ(pointer(), "{\"current\":\"1.2\",\"previous\":\"1.1\"}\n");
  EXPECT_EQ(version_folders(), (std::vector<std::string>{"1.1", "1.2"}));
}

TEST_F(ConsoleFlow, InterruptedDownloadResumesOnTheNextRun) {
  publish("1.0");
  ReleaseServer server(www());
  server.stall_archive(true);
  std::unique_ptr<LauncherRun> interrupted = start(server.base_url());
  // Any positive size will do: how much of the half sent has reached the disk by now does not
  // matter, since the exact number is read after the kill.
  ASSERT_TRUE(eventually([&] { return partial_bytes() > 0; })) << interrupted->err();
  interrupted->kill_now();  // as if the machine went down mid-download
  // Read only after the launcher is dead, as the file could otherwise still grow and the expected
  // range below would be wrong.
  std::uint64_t kept = fs::file_size(partial_file());

  server.stall_archive(false);
  Finished resumed = run(server.base_url());
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  std::size_t check = resumed.err.find("Checking the partial download of Dunmarrow 1.0…\n");
  std::size_t download = resumed.err.find("Downloading Dunmarrow 1.0…\n");
  ASSERT_NE(check, std::string::npos) << resumed.err;
  ASSERT_NE(download, std::string::npos) << resumed.err;
  EXPECT_LT(check, download);
  // The resumed request must start exactly at the first byte not on disk: with 5000 bytes kept,
  // "bytes=5000-".
  EXPECT_EQ(server.last_range(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n");
}

TEST_F(ConsoleFlow, NoNetworkAndNothingInstalledFailsWithoutWaiting) {
  // Offline, no partial download can be known stale: it is kept for the next run.
  test::write_file(root() / "downloads" / "Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "partial");
  Finished offline = run(unreachable_base_url());
  EXPECT_EQ(offline.exit_code, 1);
  EXPECT_NE(offline.err.find("Checking for Dunmarrow updates…\n"), std::string::npos) << offline.err;
  EXPECT_NE(offline.err.find("Dunmarrow launcher: cannot update and no installed game is available: "),
            std::string::npos)
      << offline.err;
  // Standard input is not a terminal, so the launcher ended without asking.
  EXPECT_EQ(offline.err.find("Press Enter"), std::string::npos) << offline.err;
  EXPECT_FALSE(fs::exists(root() / "current"));
  EXPECT_NE(test::read_file(root() / "launcher.log").find("WARN  update failed: "), std::string::npos);
  // The 7 bytes of "partial" written at the start, untouched.
  EXPECT_EQ(partial_bytes(), 7u);
}

TEST_F(ConsoleFlow, InputsRefusedBeforeAnythingIsFetchedOrCreated) {
  publish("1.0");
  ReleaseServer server(www());
  struct Case {
    std::string install_dir;
    std::string settings;
    std::string message;
  };
  // Both cases run in order against one server and root; the empty settings text of the first
  // means that no settings file is written for it.
  const std::vector<Case> cases = {
      // An empty folder name would install into whatever folder the launcher runs in.
      {"", "", "Dunmarrow launcher: the install folder is empty\n"},
      {root().string(), R"({"game_options": {"extra_arguments": "-windowed \"unclosed"}})",
       "Dunmarrow launcher: Close the double quote in Extra launch arguments\n"},
  };
  for (const Case& c : cases) {
    if (!c.settings.empty()) test::write_file(root() / "launcher-settings.json", c.settings);
    fs::path folder = tmp_ / ("run-" + std::to_string(runs_++));
    fs::create_directories(folder);
    // Built directly because start() fills in the fixture's own root, and the first case needs an
    // empty install folder.
    LauncherRun launcher(folder, {"--headless", "--install-dir", c.install_dir, "--base-url", server.base_url()});
    Finished refused = launcher.finish();
    EXPECT_EQ(refused.exit_code, 1);
    // The whole of standard error is compared, so even the line about checking for updates must
    // not have been printed.
    EXPECT_EQ(refused.err, c.message);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(root() / "versions"));
  // The path is relative on purpose: the launcher inherits the test's working folder, where an
  // empty install folder name would have led.
  EXPECT_FALSE(fs::exists("versions")) << "nothing was created in the working folder";
}

TEST_F(ConsoleFlow, ManifestFollowedByANulAndGarbageIsRefused) {
  using namespace std::string_view_literals;
  publish("1.0");
  const std::string manifest = test::read_file(www() / "manifest.json");
  ReleaseServer server(www());
  // The sv suffix keeps the length of the literal. As plain C strings these would end at the NUL,
  // leaving the first trailer empty and the second a mere newline, which is valid after a
  // manifest.
  for (std::string_view trailer : {"\0 }}} not json {{{"sv, "\n\0{{{ garbage"sv}) {
    test::write_file(www() / "manifest.json", manifest + std::string(trailer));
    Finished refused = run(server.base_url());
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("Dunmarrow launcher: cannot update and no installed game is available: invalid "
                               "manifest JSON: "),
              std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(server.archive_requests(), 0) << "nothing of a refused manifest is downloaded";
  EXPECT_FALSE(fs::exists(root() / "current"));

  // The same manifest followed by white space only is the release.
  test::write_file(www() / "manifest.json", manifest + " \r\n");
  Finished installed = run(server.base_url());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n");
  wait_for_game_exit();
}

TEST_F(ConsoleFlow, ErrorWaitsForEnterWhenStandardInputIsATerminal) {
  // Opens the controlling side of a pseudo-terminal. O_NOCTTY keeps it from becoming the test's
  // own controlling terminal; the other side must be granted and unlocked before it can be opened.
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  // The launcher opens the device named by ptsname as its standard input, so what the test writes
  // to `terminal` arrives there as typed keys.
  std::unique_ptr<LauncherRun> waiting = start(unreachable_base_url(), {}, ::ptsname(terminal));
  EXPECT_TRUE(eventually([&] { return waiting->err().ends_with("Press Enter to close.\n"); })) << waiting->err();
  EXPECT_NE(waiting->err().find("Dunmarrow launcher: cannot update and no installed game is available: "),
            std::string::npos);
  EXPECT_TRUE(waiting->running()) << "the launcher waits for the line";
  ASSERT_EQ(::write(terminal, "\n", 1), 1);
  // Pressing Enter only ends the wait; the exit status still reports the failed update.
  EXPECT_EQ(waiting->finish().exit_code, 1);
  ::close(terminal);
}

TEST_F(ConsoleFlow, BadBaseUrlOrNoNetworkStartsTheInstalledGame) {
  publish("1.0");
  {
    // The server exists only inside this block, for the installation. The runs after it have to
    // manage with what is on disk.
    ReleaseServer server(www());
    ASSERT_EQ(run(server.base_url()).exit_code, 0);
    wait_for_game_exit();
  }
  struct Case {
    std::string base_url;
    std::string reason;
  };
  // The first address passes the launcher's check and fails on connecting. The second is refused
  // for its scheme: plain HTTP is accepted for the loopback addresses used elsewhere in these
  // tests, but not for this host.
  for (const Case& c : {Case{unreachable_base_url(), "Couldn't connect to server"},
                        Case{"http://example.com/downloads/", "downloads require HTTPS"}}) {
    Finished offline = run(c.base_url);
    ASSERT_EQ(offline.exit_code, 0) << offline.err;
    EXPECT_NE(offline.err.find("\nUpdate unavailable: "), std::string::npos) << offline.err;
    EXPECT_NE(offline.err.find(c.reason), std::string::npos) << offline.err;
    EXPECT_NE(offline.err.find(". Launching installed Dunmarrow 1.0.\n"), std::string::npos) << offline.err;
    EXPECT_NE(offline.err.find("Starting Dunmarrow 1.0 (PID "), std::string::npos) << offline.err;
    wait_for_game_exit();
  }
}

TEST_F(ConsoleFlow, HttpsTrustsTheAuthoritiesThatSslCertFileNames) {
  publish("1.0");
  ReleaseServer server(www(), test::trusted_test_pki());
  // Cleared for the whole test, so that a certificate folder named in the surrounding environment
  // cannot affect either run.
  test::ScopedEnv no_folder("SSL_CERT_DIR", std::nullopt);
  {
    // The system's store does not know the test authority.
    test::ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
    Finished refused = run(server.base_url());
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
    EXPECT_EQ(server.archive_requests(), 0);
  }
  test::ScopedEnv file("SSL_CERT_FILE", test::trusted_test_pki().ca_cert.string());
  Finished trusted = run(server.base_url());
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_NE(trusted.err.find("Starting Dunmarrow 1.0 (PID "), std::string::npos) << trusted.err;
  EXPECT_NE(test::read_file(root() / "launcher.log")
                .find("HTTPS trusts the certificate authorities in " + test::trusted_test_pki().ca_cert.string()),
            std::string::npos);
  wait_for_game_exit();
}

TEST_F(ConsoleFlow, SecondLauncherFailsAtOnceWhileTheFirstHoldsTheLock) {
  publish("1.0");
  ReleaseServer server(www());
  server.stall_archive(true);
  std::unique_ptr<LauncherRun> first = start(server.base_url());
  // Bytes in the partial file: the first launcher holds the lock and its
  // archive request has been counted.
  ASSERT_TRUE(eventually([&] { return partial_bytes() > 0; })) << first->err();
  // Taken once the first launcher is stalled, so that a higher number afterwards can only come
  // from the second one.
  std::size_t requests = server.request_count();

  Finished second = run(server.base_url());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err,
            "Dunmarrow launcher: another Dunmarrow launcher is already updating; please wait and try again\n");
  EXPECT_EQ(server.request_count(), requests) << "the second launcher asked the server for nothing";
  EXPECT_FALSE(fs::exists(root() / "current"));
  // The stalled launcher has created the versions folder but put nothing in it yet.
  EXPECT_TRUE(version_folders().empty());
  first->kill_now();
}

TEST_F(ConsoleFlow, UpdateWhileTheGameRunsInstallsButStartsNothing) {
  publish("1.0");
  ReleaseServer server(www());
  // A lifetime of 20 seconds keeps the game alive through the second release and launcher run. The
  // test does not wait for its end; TearDown ends it by the PID that run() noted.
  Finished first = run(server.base_url(), {"--sample-lifetime-ms=20000"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(eventually([&] { return output().find("DunMarrow sample game") != std::string::npos; }));
  // Kept for comparison: lines printed by a second game would change the log.
  std::string game_output = output();

  publish("1.1");
  Finished second = run(server.base_url());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("Dunmarrow 1.1 is ready. Restart any running game to use this version.\n"
                            "Dunmarrow is already running. Close it and reopen the launcher to play the current "
                            "version.\n"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("Starting"), std::string::npos) << second.err;
  EXPECT_EQ(output(), game_output) << "no second game was started";
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");
}

TEST_F(ConsoleFlow, CurrentVersionThatCannotStartFallsBackToThePreviousOne) {
  publish("1.0");
  ReleaseServer server(www());
  ASSERT_EQ(run(server.base_url()).exit_code, 0);
  wait_for_game_exit();
  publish("1.1");
  ASSERT_EQ(run(server.base_url()).exit_code, 0);
  wait_for_game_exit();

  // The current version's executable can no longer be run.
  fs::path broken = root() / "versions/1.1/Dunmarrow/Dunmarrow.exe";
  // With no execute bit left for anyone, starting the file fails with error 13 while it can still
  // be read, so the installation looks complete until the launch.
  fs::permissions(broken, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Finished fallback = run(server.base_url());
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_NE(fallback.err.find("Could not launch 1.1: starting " + fs::canonical(broken).string() +
                              ": Permission denied (os error 13). Trying previous version 1.0.\n"
                              "Starting Dunmarrow 1.0 (PID "),
            std::string::npos)
      << fallback.err;
  wait_for_game_exit();
  EXPECT_NE(output().find("DunMarrow sample game"), std::string::npos);

  // With no previous version to fall back to, the start error is the failure.
  test::write_file(root() / "current", R"({"current":"1.1"})");
  // The pointer now has no previous entry, so the launcher has no second version to try and the
  // start error becomes its exit status.
  Finished failed = run(server.base_url());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Dunmarrow launcher: starting "), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("Trying previous version"), std::string::npos) << failed.err;
}

TEST_F(ConsoleFlow, LauncherWithReleaseKeysTakesOnlySignedReleases) {
  // Unsigned: refused before anything is downloaded.
  publish("1.0", {"--date", "2025-03-07"});
  ReleaseServer server(www());
  Finished unsigned_release = run(server.base_url(), {}, SIGNED_LAUNCHER);
  EXPECT_EQ(unsigned_release.exit_code, 1);
  EXPECT_NE(
      unsigned_release.err.find(
          "Dunmarrow launcher: cannot update and no installed game is available: manifest signature is missing\n"),
      std::string::npos)
      << unsigned_release.err;
  EXPECT_EQ(server.archive_requests(), 0);
  EXPECT_FALSE(fs::exists(root() / "current"));

  // The start-up line names both trusted keys, in the order the build lists them.
  auto public_hex = [](const char* pem) {
    // Derives the public half from the same key file that signs the releases. An unreadable key
    // gives a text that will not be found in the log, so the check fails instead of using an empty
    // result.
    Result<manifest::SigningKey> key = manifest::SigningKey::from_pem(test::read_file(pem));
    return key ? hex_encode(key->public_key()) : std::string("unreadable key");
  };
  EXPECT_NE(test::read_file(root() / "launcher.log")
                .find("; release keys " + public_hex(RELEASE_KEY_A) + ", " + public_hex(RELEASE_KEY_B) + "\n"),
            std::string::npos)
      << test::read_file(root() / "launcher.log");

  // Signed with the first trusted key: installed and started.
  publish("1.0", {"--date", "2025-03-07", "--sign", RELEASE_KEY_A});
  Finished signed_release = run(server.base_url(), {}, SIGNED_LAUNCHER);
  ASSERT_EQ(signed_release.exit_code, 0) << signed_release.err;
  EXPECT_NE(signed_release.err.find("Dunmarrow 1.0 is ready."), std::string::npos) << signed_release.err;
  EXPECT_NE(signed_release.err.find("Starting Dunmarrow 1.0 (PID "), std::string::npos) << signed_release.err;
  // One request from the unsigned run, answered with 404, and one from this run.
  EXPECT_EQ(server.requests("manifest.json.sig"), 2);
  wait_for_game_exit();

  // A newer signed release with one byte of its manifest changed afterwards:
  // refused, nothing downloaded, the installed game still plays.
  publish("1.1", {"--date", "2025-03-07", "--sign", RELEASE_KEY_A});
  std::string manifest = test::read_file(www() / "manifest.json");
  const std::size_t date = manifest.find("2025-03-07");
  ASSERT_NE(date, std::string::npos) << manifest;
  // Offset 9 is the last of the date's ten characters; turning its 7 into an 8 keeps the length
  // and the JSON valid, so only the signature can reveal the change.
  manifest[date + 9] = '8';
  test::write_file(www() / "manifest.json", manifest);
  // Remembered because earlier installs have already raised the count; what matters is that it
  // does not move.
  const int archives = server.archive_requests();
  Finished tampered = run(server.base_url(), {}, SIGNED_LAUNCHER);
  ASSERT_EQ(tampered.exit_code, 0) << tampered.err;
  EXPECT_NE(tampered.err.find("\nUpdate unavailable: manifest signature does not match. Launching installed "
                              "Dunmarrow 1.0.\nStarting Dunmarrow 1.0 (PID "),
            std::string::npos)
      << tampered.err;
  EXPECT_EQ(server.archive_requests(), archives) << "nothing of the tampered release was downloaded";
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":null}\n");
  EXPECT_NE(test::read_file(root() / "launcher.log").find("WARN  update failed: manifest signature does not match"),
            std::string::npos);
  wait_for_game_exit();

  // Signed with the second trusted key, as after a key rotation: installed.
  publish("1.1", {"--date", "2025-03-07", "--sign", RELEASE_KEY_B});
  // The refused run left 1.0 current, so the newly signed 1.1 is still an update and 1.0 becomes
  // its previous version.
  Finished rotated = run(server.base_url(), {}, SIGNED_LAUNCHER);
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
  EXPECT_NE(rotated.err.find("Dunmarrow 1.1 is ready."), std::string::npos) << rotated.err;
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");
  wait_for_game_exit();
}

// A stale server serves a whole older release folder again, byte for byte.
// With or without a release key, the launcher that has taken a newer release
// downloads nothing of it and starts the installed game; with nothing
// installed it has nothing to start and says why.
TEST_F(ConsoleFlow, AReplayedOlderReleaseFolderInstallsNothing) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "with a release key" : "without a release key");
    const std::string program = keyed ? SIGNED_LAUNCHER : DUNMARROW_LAUNCHER;
    const std::vector<std::string> sign =
        keyed ? std::vector<std::string>{"--sign", RELEASE_KEY_A} : std::vector<std::string>{};
    // Both rounds share one temporary folder. Without this the second would start with the first
    // one's installed game and its stored release serial of 2, and would refuse its own 1.0.
    fs::remove_all(root());
    fs::remove_all(www());
    // Named per round, as the recursive copy below fails on files that already exist.
    const fs::path old_folder = tmp_ / (keyed ? "old-keyed" : "old-unkeyed");

    publish("1.0", sign);  // serial 1
    fs::copy(www(), old_folder, fs::copy_options::recursive);
    ReleaseServer server(www());
    ASSERT_EQ(run(server.base_url(), {}, program).exit_code, 0);
    wait_for_game_exit();
    publish("1.1", sign);  // serial 2
    Finished updated = run(server.base_url(), {}, program);
    ASSERT_EQ(updated.exit_code, 0) << updated.err;
    wait_for_game_exit();
    // The stored serial is what the refusal below rests on: the replayed folder carries 1, which
    // is lower than this 2.
    EXPECT_EQ(test::read_file(root() / "release-serial"), "2\n");

    // The folder is swapped under the running server, which reads files anew for each request, so
    // the next run sees the old release at the same address.
    fs::remove_all(www());
    fs::copy(old_folder, www(), fs::copy_options::recursive);
    const int archives = server.archive_requests();
    Finished replayed = run(server.base_url(), {}, program);
    ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("\nUpdate unavailable: release serial 1 is older than 2 already seen. Launching "
                                "installed Dunmarrow 1.1.\nStarting Dunmarrow 1.1 (PID "),
              std::string::npos)
        << replayed.err;
    EXPECT_EQ(server.archive_requests(), archives) << "nothing of the older release was downloaded";
    EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");
    EXPECT_NE(test::read_file(root() / "launcher.log")
                  .find("WARN  update failed: release serial 1 is older than 2 already seen"),
              std::string::npos);
    wait_for_game_exit();

    // The game's files gone (the serial file stays with the launcher's own):
    // nothing to start, and the older release is still not installed.
    fs::remove(root() / "current");
    fs::remove_all(root() / "versions");
    Finished nothing = run(server.base_url(), {}, program);
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_NE(nothing.err.find("Dunmarrow launcher: cannot update and no installed game is available: release "
                               "serial 1 is older than 2 already seen\n"),
              std::string::npos)
        << nothing.err;
    // Still the count taken before the first replay, so this covers both refused runs.
    EXPECT_EQ(server.archive_requests(), archives);
    EXPECT_FALSE(fs::exists(root() / "current"));
  }
}

}  // namespace
}  // namespace launcher::headless
