// The download speed limit: one cap over every download of the process,
// changed while a download runs.
#include "manifest/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "download/download.h"
#include "download/download_helpers.h"
#include "manifest/endpoints.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::download {
namespace {

using namespace std::chrono_literals;
using launcher::test::HttpConnection;
using launcher::test::HttpRequest;

// The process's limit is lifted again when the test ends, however it ends.
class ProcessRateLimit {
 public:
  ProcessRateLimit() { manifest::download_rate_limit().set(std::nullopt); }
  ~ProcessRateLimit() { manifest::download_rate_limit().set(std::nullopt); }
  ProcessRateLimit(const ProcessRateLimit&) = delete;
  ProcessRateLimit& operator=(const ProcessRateLimit&) = delete;
};

TEST(RateLimit, ADebtHoldsUntilTheCapIsLifted) {
  manifest::RateLimit limit;
  EXPECT_EQ(limit.get(), std::nullopt);
  limit.took(1'000'000);
  EXPECT_EQ(limit.hold().count(), 0) << "bytes taken without a cap are owed to no one";

  limit.set(1);
  EXPECT_EQ(limit.get(), 1u);
  EXPECT_EQ(limit.hold().count(), 0) << "a new cap starts with nothing owed";
  limit.took(100);
  EXPECT_GT(limit.hold(), 60s) << "100 bytes at one byte a second";

  limit.set(std::nullopt);
  EXPECT_EQ(limit.hold().count(), 0);
  limit.set(0);
  EXPECT_EQ(limit.get(), std::nullopt) << "a cap of 0 is no cap";
}

// A cap set while a download runs holds it back within its next read, the
// silence is not taken for a stalled server, and lifting the cap lets the
// same transfer finish.
TEST(RateLimit, AChangeReachesTheRunningDownload) {
  ProcessRateLimit cleanup;
  const std::string content = test::random_bytes(8'000'003);
  const manifest::Artifact artifact = test::artifact_for(content);
  launcher::test::HttpServer server(
      [&](const HttpRequest& r, HttpConnection& c) { launcher::test::respond_with_ranges(r, c, content); });
  launcher::test::TempDir dir;
  const std::filesystem::path partial = dir / "Dunmarrow-Linux.tar.gz.part";

  manifest::FetchTimeouts timeouts;
  timeouts.body_stall = 200ms;  // far shorter than the time the cap holds the transfer below
  const manifest::HttpClient client = manifest::make_download_client(false, timeouts);
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> limited{false};
  test::RecordingReporter reporter;
  reporter.on_progress = [&](const test::RecordingReporter::Progress& p) {
    if (p.phase != TaskPhase::downloading || p.done == 0) return;
    // One byte a second, set after the first piece: the debt of that piece
    // alone holds the transfer back for days.
    if (!limited.exchange(true)) manifest::download_rate_limit().set(1);
    received = p.done;
  };
  launcher::test::LogCapture log{"launcher::download"};

  Status result;
  std::thread downloading([&] { result = download_artifact(client, server.url("/a"), partial, artifact, reporter); });
  ASSERT_TRUE(launcher::test::wait_until([&] { return limited.load(); }));
  // Several stall time-outs' worth, in which an unlimited loopback transfer
  // would have finished many times over.
  std::this_thread::sleep_for(1500ms);
  const std::uint64_t held_at = received.load();
  // The download client reads at most 256 KiB at once: the piece that set
  // the cap, and nothing after it.
  EXPECT_LE(held_at, 262'144u) << "the cap did not hold the transfer back";
  manifest::download_rate_limit().set(std::nullopt);
  downloading.join();

  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(launcher::test::read_file(partial) == content);
  EXPECT_EQ(server.request_count(), 1u) << "the held transfer was abandoned and asked for again";
  EXPECT_TRUE(log.messages(log::Level::warn).empty()) << log.messages(log::Level::warn).front();
}

}  // namespace
}  // namespace launcher::download
