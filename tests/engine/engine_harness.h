// Running a real engine in a test: releases of the stand-in game served on
// loopback, a temporary install root, and waits on published snapshots (woken
// by the engine's own repaint calls) with a deadline instead of sleeps.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "engine/engine.h"
#include "support/archive_builder.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::engine::harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::test::ReleaseServer;

inline constexpr std::string_view ARCHIVE_PATH = "/downloads/Dunmarrow-Linux.tar.gz";

// Waits that tests use: every one the engine makes, cut to what a test can
// observe quickly. Individual tests lengthen what they study.
inline EngineConfig quick_config() {
  EngineConfig c;
  c.lock_wait = 300ms;
  c.lock_wait_handover = 20s;
  c.lock_retry = 10ms;
  c.progress_throttle = 0ms;  // every report is published, so tests can wait for exact byte counts
  c.monitor_poll = 20ms;
  c.process_scan = 50ms;
  c.promote_after = 300ms;
  c.crash_window = 20s;
  c.status_interval = 1h;  // one answer per engine unless a test asks for more
  c.sleep_slice = 10ms;
  c.transfer.retry.pauses = {10ms, 10ms, 10ms, 10ms, 10ms};
  c.transfer.retry.cancel_poll = 5ms;
  c.transfer.timeouts.connect = 5s;
  c.transfer.timeouts.head = 5s;
  c.transfer.timeouts.body_stall = 30s;
  c.fetch.connect = 5s;
  c.fetch.head = 5s;
  c.fetch.body_stall = 5s;
  return c;
}

// Incompressible, reproducible bytes: a release big enough to stop halfway.
inline std::string filler(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

struct Release {
  std::string version;
  std::string archive;   // the tar.gz bytes
  std::string manifest;  // manifest.json
};

// A release of the stand-in game: Dunmarrow/Dunmarrow.exe, a version file
// and `padding` bytes of incompressible data.
inline Release make_release(const fs::path& scratch, const std::string& version, std::uint32_t launcher = 3,
                            std::size_t padding = 256 * 1024) {
  fs::create_directories(scratch);
  const fs::path archive = scratch / ("release-" + version + ".tar.gz");
  launcher::test::write_tar_gz(archive, {launcher::test::folder_entry("Dunmarrow/"),
                                         launcher::test::file_entry("Dunmarrow/Dunmarrow.exe",
                                                                    launcher::test::read_file(STAND_IN_GAME), 0755),
                                         launcher::test::file_entry("Dunmarrow/version.txt", version),
                                         launcher::test::file_entry("Dunmarrow/data.bin", filler(padding, 1))});
  Release r{version, launcher::test::read_file(archive), ""};
  r.manifest = R"({"schema": 1, "version": ")" + version + R"(", "date": "2026-11-02", "launcher": )" +
               std::to_string(launcher) + R"(, "platforms": {"linux": {"file": "Dunmarrow-Linux.tar.gz", "sha256": ")" +
               sha256_hex(r.archive) + R"(", "size": )" + std::to_string(r.archive.size()) + "}}}";
  return r;
}

inline void serve(ReleaseServer& server, const Release& release) {
  server.put("/downloads/manifest.json", release.manifest);
  server.put(std::string(ARCHIVE_PATH), release.archive);
}

// Whether a captured log line contains `text`, and how many do.
inline std::size_t log_count(const launcher::test::LogCapture& log, std::string_view text) {
  std::size_t n = 0;
  for (const launcher::test::LogCapture::Line& line : log.lines()) {
    n += line.message.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}
inline bool logged(const launcher::test::LogCapture& log, std::string_view text) { return log_count(log, text) > 0; }

// A real engine whose published changes a test can wait for. Shut down
// (threads joined) when it goes, so nothing outlives the test's folders.
class EngineUnderTest {
 public:
  explicit EngineUnderTest(EngineStart start) : waiter_(std::make_shared<Waiter>()) {
    start.repaint = [w = waiter_] {
      {
        std::lock_guard lock(w->mutex);
        ++w->repaints;
      }
      w->changed.notify_all();
    };
    engine_.emplace(start_engine(std::move(start)));
  }
  ~EngineUnderTest() { shut_down(); }
  EngineUnderTest(const EngineUnderTest&) = delete;
  EngineUnderTest& operator=(const EngineUnderTest&) = delete;

  Engine& engine() { return *engine_; }
  EngineState snapshot() const { return engine_->snapshot(); }
  void send(Command command) { engine_->send(std::move(command)); }
  void request_cancel() { engine_->request_cancel(); }
  void set_game_options(settings::GameOptions options) { engine_->set_game_options(std::move(options)); }

  void shut_down() {
    if (!engine_) return;
    engine_->shutdown(30s);
    engine_.reset();
  }

  std::uint64_t repaints() const {
    std::lock_guard lock(waiter_->mutex);
    return waiter_->repaints;
  }

  // The first snapshot for which `condition` holds, waiting for published
  // changes up to `limit`; a failure naming `what` when it never does.
  EngineState wait_for(const std::function<bool(const EngineState&)>& condition, std::string_view what,
                       std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(waiter_->mutex);
    for (;;) {
      const std::uint64_t seen = waiter_->repaints;
      lock.unlock();
      EngineState state = engine_->snapshot();
      if (condition(state)) return state;
      lock.lock();
      if (!waiter_->changed.wait_until(lock, deadline, [&] { return waiter_->repaints != seen; })) {
        ADD_FAILURE() << "timed out waiting for: " << what;
        lock.unlock();
        return engine_->snapshot();
      }
    }
  }

  // Waits until no task runs and the first refresh has answered.
  EngineState wait_idle(std::string_view what = "the engine to be idle") {
    return wait_for(
        [](const EngineState& s) {
          return !s.task && (s.fatal || s.update_check.kind != UpdateCheck::Kind::unknown);
        },
        what);
  }

 private:
  struct Waiter {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t repaints = 0;
  };
  std::shared_ptr<Waiter> waiter_;
  std::optional<Engine> engine_;
};

// Sends `download` (Install unless told otherwise) and runs `then` with the
// release's archive held halfway, and returns the snapshot once the task of
// `kind` stands there.
inline EngineState download_halfway(ReleaseServer& server, EngineUnderTest& engine, const Release& release,
                                    TaskKind kind, const std::function<void()>& then = {},
                                    const std::function<void()>& download = {}) {
  const std::uint64_t half = release.archive.size() / 2;
  server.hold(std::string(ARCHIVE_PATH), half);
  if (download) {
    download();
  } else {
    engine.send(command::Install{});
  }
  if (then) then();
  return engine.wait_for(
      [&](const EngineState& s) {
        return s.task && s.task->kind == kind && s.task->phase == TaskPhase::downloading && s.task->done == half;
      },
      "the download halfway");
}

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { end_games(); }

  // Games run in sessions of their own and outlive engines by design; ends
  // the ones still running from this test's folder.
  void end_games() {
    // A killed game is still listed until the kill has taken effect; the next
    // engine of the same test would count it as a game started elsewhere.
    EXPECT_TRUE(launcher::test::end_processes_running_from(tmp_.path())) << "games of this test still run";
  }

  fs::path root() const { return tmp_ / "root"; }

  EngineStart start_options(std::string base_url) {
    EngineStart s;
    s.install_root = root();
    s.base_url = std::move(base_url);
    s.close_on_launch = false;
    s.current_executable = std::nullopt;
    s.config = quick_config();
    return s;
  }

  std::unique_ptr<EngineUnderTest> start(EngineStart options) {
    return std::make_unique<EngineUnderTest>(std::move(options));
  }
  std::unique_ptr<EngineUnderTest> start(std::string base_url) { return start(start_options(std::move(base_url))); }

  // An engine on a root where `release` is installed (by this engine when it is not yet).
  std::unique_ptr<EngineUnderTest> start_installed(ReleaseServer& server, const Release& release,
                                                   std::optional<EngineStart> options = std::nullopt) {
    serve(server, release);
    auto engine = start(options ? std::move(*options) : start_options(server.base_url()));
    engine->wait_idle();
    engine->send(command::Install{});
    engine->wait_for([&](const EngineState& s) { return !s.task && s.installed == release.version; },
                     "the release installed");
    return engine;
  }

  Release release(const std::string& version, std::uint32_t launcher = 3, std::size_t padding = 256 * 1024) {
    return make_release(tmp_ / "releases", version, launcher, padding);
  }

  std::string pointer() const { return launcher::test::read_file(root() / "current"); }
  std::string game_output() const { return launcher::test::read_file(root() / "game-output.log"); }
  std::vector<fs::path> partial_files() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / "downloads", ec))
      if (e.path().extension() == ".part") found.push_back(e.path());
    return found;
  }

  launcher::test::TempDir tmp_;
};

}  // namespace launcher::engine::harness
