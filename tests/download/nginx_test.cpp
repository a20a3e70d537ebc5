// Downloads from a real nginx on loopback, whose Range handling is the one
// players' downloads actually meet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/download_helpers.h"
#include "manifest/endpoints.h"
#include "support/temp_dir.h"

// Starts a private nginx on a free loopback port, downloads an archive from it and checks both the
// file on disk and what nginx wrote to its access log. The fixture writes the archive under the
// web root, starts the process and skips the test when no nginx program is found. Tests prepare a
// partial file, call run, then read the status codes: 200 means the whole file was sent, 206 a
// resumed part. The log is written slightly after the client finishes, so statuses waits for it,
// while targets reads it as it stands. The variable declared here passes the test's environment to
// the spawned process.
extern char** environ;

namespace launcher::download {
namespace {

using namespace std::chrono_literals;
using launcher::test::read_file;
using launcher::test::TempDir;
using launcher::test::write_file;

// The path is set at build time. An empty path or anything but a regular file gives nullopt, and
// the error_code overload keeps a failed lookup from throwing.
std::optional<std::filesystem::path> nginx_program() {
  std::filesystem::path program = NGINX_EXECUTABLE;
  std::error_code ec;
  if (program.empty() || !std::filesystem::is_regular_file(program, ec)) return std::nullopt;
  return program;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is merely likely to be free when nginx binds it. Returns 0
// if either call fails.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Connects and closes without sending a request, so probing adds no line to the access log the
// tests compare exactly.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx in the foreground, as the current user, with every path it writes
// inside `dir`; serves `dir`/www.
class Nginx {
 public:
  // Up to three attempts, since another process may take the port between free_port and nginx
  // binding it. The loop ends as soon as start sets pid_.
  Nginx(const std::filesystem::path& program, const std::filesystem::path& dir) : dir_(dir) {
    for (int tries = 0; tries < 3 && pid_ < 0; ++tries) start(program);
  }
  // Waits for the process to exit after the signal, so it no longer uses its directory and leaves
  // no zombie behind.
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same pid and stop the process a second time.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string access_log() const { return read_file(dir_ / "access.log"); }
  std::string error_log() const { return read_file(dir_ / "error.log"); }

 private:
  // Sets pid_ only once nginx accepts connections; on the other paths it stays -1 and the
  // constructor may try again with a new port.
  void start(const std::filesystem::path& program) {
    port_ = free_port();
    const std::string d = dir_.string();
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::create_directories(dir_ / "www");
    // With daemon and master process off, the spawned pid is the one that serves, so a signal to
    // it stops nginx completely. The temp paths are moved because the built-in ones may not be
    // writable for the current user.
    write_file(dir_ / "nginx.conf",
               "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                   "/error.log warn;\nevents { worker_connections 64; }\n"
                   "http {\n  access_log " +
                   d + "/access.log;\n  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d +
                   "/tmp/proxy;\n  fastcgi_temp_path " + d + "/tmp/fastcgi;\n  uwsgi_temp_path " + d +
                   "/tmp/uwsgi;\n  scgi_temp_path " + d +
                   "/tmp/scgi;\n  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" +
                   std::to_string(port_) + ";\n    root " + d + "/www;\n  }\n}\n");
    // Named strings, because argv holds bare pointers into them until the spawn call returns.
    const std::string program_text = program.string(), prefix = d + "/", error_log = d + "/error.log",
                      conf = d + "/nginx.conf";
    std::vector<char*> argv = {const_cast<char*>(program_text.c_str()), const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()),       const_cast<char*>("-e"),
                               const_cast<char*>(error_log.c_str()),    const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()),         nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns an error number directly instead of setting errno; zero means the child was created,
    // not that nginx is listening.
    int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    // nginx either listens within a moment or exits (a port taken meanwhile).
    for (int i = 0; i < 500; ++i) {
      if (accepts_connections(port_)) {
        pid_ = pid;
        return;
      }
      // WNOHANG returns 0 while the child runs and its pid once it has exited. It is then already
      // reaped, so no kill is needed. The loop allows 500 waits of 10 ms, about five seconds.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

class NginxDownload : public ::testing::Test {
 protected:
  // A skip returns before nginx is created and the test body does not run, so tests can use the
  // optional without checking it.
  void SetUp() override {
    auto program = nginx_program();
    if (!program) GTEST_SKIP() << "nginx is not installed; skipping the nginx download tests";
    write_file(dir / "nginx" / "www" / "downloads" / "Dunmarrow-Linux.tar.gz", content);
    nginx.emplace(*program, dir / "nginx");
    ASSERT_TRUE(nginx->running()) << "nginx did not start: " << nginx->error_log();
  }

  Status run() { return run(nginx->url("/downloads/Dunmarrow-Linux.tar.gz")); }
  // Takes any URL but always the fixture's artifact and partial path, so a second call in one test
  // continues from whatever file the first left.
  Status run(const std::string& url) {
    test::RecordingReporter reporter;
    return download_artifact(manifest::make_download_client(false), url, partial, artifact, reporter);
  }
  // The launcher's own address for the archive: its digest as the query.
  std::string launcher_url() const {
    return *manifest::artifact_url(*manifest::validate_base_url(nginx->url("/downloads/")), artifact);
  }

  // The request targets nginx logged, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    std::istringstream lines(nginx->access_log());
    for (std::string line; std::getline(lines, line);) {
      const auto start = line.find("\"GET ");
      if (start == std::string::npos) continue;
      // Skips the five characters of the quote, GET and space, then takes everything up to the
      // next space. With the quote at 40, the target starts at 45; if the next space is at 60, the
      // length is 60 - 40 - 5 = 15.
      out.push_back(line.substr(start + 5, line.find(' ', start + 5) - start - 5));
    }
    return out;
  }

  // The status codes nginx logged, in order. nginx logs a request once it has
  // finished it, which may be a moment after the client has every byte.
  std::vector<std::string> statuses(std::size_t expected) const {
    std::vector<std::string> out;
    // Polls for up to about two seconds, with no sleep before the first look. If the lines never
    // come, the shorter list is returned and the caller's comparison fails.
    for (int i = 0; i < 200 && out.size() < expected; ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      // Each pass reads the log from its start, so results of the previous pass must go or they
      // would be counted twice.
      out.clear();
      std::istringstream lines(nginx->access_log());
      for (std::string line; std::getline(lines, line);) {
        // The first quote followed by a space closes the request text, and the three characters
        // after it are the status: from `HTTP/1.1" 206 1500` it takes 206.
        auto after_request = line.find("\" ");
        if (after_request != std::string::npos) out.push_back(line.substr(after_request + 2, 3));
      }
    }
    return out;
  }

  // Order matters here. The artifact is computed from content and the partial path from the
  // artifact, and members are destroyed in reverse, so nginx stops before its directory object
  // goes.
  TempDir dir;
  std::string content = test::random_bytes(3'000'017, 11);
  manifest::Artifact artifact = test::artifact_for(content);
  std::filesystem::path partial = partial_path(dir / "downloads", artifact);
  std::optional<Nginx> nginx;
};

TEST_F(NginxDownload, DownloadsTheWholeFile) {
  auto result = run();
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content);
  EXPECT_EQ(statuses(1), std::vector<std::string>{"200"});
}

TEST_F(NginxDownload, ResumesAnInterruptedDownloadWithARangeRequest) {
  // Keeps the first 1,500,008 of 3,000,017 bytes, leaving 1,500,009 to fetch.
  write_file(partial, content.substr(0, content.size() / 2));
  auto result = run();
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content);
  // A lone 206 shows the rest came in one range request, with no full download before or after it.
  EXPECT_EQ(statuses(1), std::vector<std::string>{"206"});
}

TEST_F(NginxDownload, TheDigestQueryIsServedAndResumed) {
  const std::string query_target = "/downloads/Dunmarrow-Linux.tar.gz?sha256=" + artifact.sha256;
  ASSERT_EQ(launcher_url(), nginx->url(query_target));
  write_file(partial, content.substr(0, content.size() / 3));
  auto resumed = run(launcher_url());
  ASSERT_TRUE(resumed) << resumed.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content);

  // Removing the finished file makes the next run start from zero, which is why the second status
  // is 200.
  std::filesystem::remove(partial);
  auto whole = run(launcher_url());
  ASSERT_TRUE(whole) << whole.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content);
  EXPECT_EQ(statuses(2), (std::vector<std::string>{"206", "200"}));
  // Read after statuses(2) has waited for both lines; targets does not wait, so swapping the two
  // checks could miss the last request.
  EXPECT_EQ(targets(), (std::vector<std::string>{query_target, query_target}));
}

TEST_F(NginxDownload, RestartsAPartialFileLongerThanTheArtifact) {
  // Starts with the right bytes but runs past the artifact's size, so there is nothing left to
  // resume. The single 200 shows the download started over without first trying a range.
  write_file(partial, content + "left over from something else");
  auto result = run();
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content);
  EXPECT_EQ(statuses(1), std::vector<std::string>{"200"});
}

}  // namespace
}  // namespace launcher::download
