// Manifests and downloads across the main download server and its fallbacks.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download.h"
#include "download/download_helpers.h"
#include "manifest/servers.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace launcher::download {
namespace {

using namespace std::chrono_literals;
using launcher::test::LogCapture;
using launcher::test::ReleaseServer;
using launcher::test::TempDir;
using test::artifact_for;
using test::random_bytes;
using test::RecordingReporter;
using ::testing::Contains;
using ::testing::HasSubstr;

// Runs manifest fetches and archive downloads against pairs of loopback servers, then judges the
// result by the bytes on disk, the captured log lines and the requests the servers saw. The first
// server is made to fail and the second decides whether the launcher moved on. One artifact record
// ties a test together: it fills the manifest JSON, names the partial file and gives the digest
// the download must match. Short timeouts and pauses from the helpers keep the failing cases
// quick. The last test covers how the server list itself is put together.
constexpr std::string_view kArchivePath = "/downloads/Dunmarrow-Linux.tar.gz";

// The bytes are generated on the first call and kept for the whole run, so servers, digests and
// final comparisons all refer to the same string.
const std::string& content() {
  static const std::string bytes = random_bytes(700'003);
  return bytes;
}

// Doubled braces are fmt's escape for literal ones; the three single pairs take file, digest and
// size. Size stays unquoted because it is a JSON number.
std::string manifest_json(const manifest::Artifact& archive) {
  return fmt::format(R"({{"schema":1,"version":"4.0","date":"2024-06-01","launcher":3,)"
                     R"("platforms":{{"linux":{{"file":"{}","sha256":"{}","size":{}}}}}}})",
                     archive.file, archive.sha256, archive.size);
}

// A base URL on a loopback port where nothing listens: connections are refused.
std::string refusing_base_url() {
  // The port is declared outside the block so that it outlives the server, which is gone by the
  // time the URL is built.
  std::uint16_t port = 0;
  {
    launcher::test::HttpServer server([](const launcher::test::HttpRequest&, launcher::test::HttpConnection&) {});
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/downloads/";
}

// The text must be a base URL that passes validation, ending in a slash; on failure the message
// shows the text.
manifest::BaseUrl base(const std::string& text) {
  auto parsed = manifest::validate_base_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// The stalling row expects "no data for 300 ms" in its warning, so a change to body_stall must be
// made there too.
manifest::FetchTimeouts quick_timeouts() {
  manifest::FetchTimeouts t;
  t.connect = 2s;
  t.head = 300ms;
  t.body_stall = 300ms;  // a stalling server is given up after this long
  return t;
}

// Five pauses allow five retries after the first attempt, six requests in all, which the
// last-server test counts. Together they wait 31 ms.
RetryPolicy quick_retries() {
  RetryPolicy r;
  r.pauses = {1ms, 2ms, 4ms, 8ms, 16ms};
  r.cancel_poll = 1ms;
  return r;
}

// Counts lines, not occurrences: a line holding the text twice still counts once.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The first server, faulty in one way; null `server` when nothing listens.
struct FaultyServer {
  std::unique_ptr<ReleaseServer> server;
  // Kept apart from the server because the refusing case has an address but no server object to
  // ask for it.
  std::string base_url;
  bool manifest_served = false;  // its manifest is fine; only the archive is wrong
};

TEST(FallbackServers, EachFaultOfTheFirstServerIsServedByTheSecondAndNotAskedAgain) {
  const manifest::Artifact archive = artifact_for(content());
  struct Row {
    std::string name;
    // A factory rather than a ready server, so a row's server starts when the loop reaches that
    // row.
    std::function<FaultyServer()> make;
    std::string failure;  // in the warning about the first server
  };
  // Builds a factory for a server that is sound except for one fault. The inner lambda copies its
  // captures, since the fault and the flag are parameters that are gone once this call returns.
  auto serving = [&](const std::function<void(ReleaseServer&)>& fault, bool manifest_served) {
    return [=] {
      FaultyServer f{std::make_unique<ReleaseServer>(), "", manifest_served};
      f.server->put("/downloads/manifest.json", manifest_json(archive));
      f.server->put(std::string(kArchivePath), content());
      // Applied after the good manifest and archive are in place, so the fault overrides just what
      // it touches.
      fault(*f.server);
      f.base_url = f.server->base_url();
      return f;
    };
  };
  // Refusing and 503 already fail at the manifest, while stalling and damaged bytes pass it and
  // fail at the archive. The damaged body has the right length, so size cannot give it away and
  // the checksum has to.
  const std::vector<Row> rows = {
      {"refusing",
       [] {
         return FaultyServer{nullptr, refusing_base_url(), false};
       },
       "Couldn't connect"},
      // Silent after the head, the connection open.
      {"stalling", serving([](ReleaseServer& s) { s.hold(std::string(kArchivePath), 0); }, true),
       "stalled: no data for 300 ms"},
      {"503",
       serving(
           [&](ReleaseServer& s) {
             s.put("/downloads/manifest.json", "busy", 503);
             s.put(std::string(kArchivePath), "busy", 503);
           },
           false),
       "503"},
      {"damaged bytes",
       serving([](ReleaseServer& s) { s.put(std::string(kArchivePath), random_bytes(content().size(), 99)); }, true),
       "SHA-256 checksum mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    TempDir dir;
    FaultyServer first = row.make();
    ReleaseServer second;
    second.put("/downloads/manifest.json", manifest_json(archive));
    second.put(std::string(kArchivePath), content());
    // Both rounds below use this same list, so what the first round learned about a failed server
    // can be checked in the second.
    const manifest::Servers servers({base(first.base_url), base(second.base_url())});

    auto served = manifest::fetch_manifest(servers, quick_timeouts(), {});
    ASSERT_TRUE(served.has_value()) << served.error().chain_text();
    // The manifest comes from the first server whenever that part of it works, even though its
    // archive will fail later.
    EXPECT_EQ(served->server.text(), first.manifest_served ? first.base_url : second.base_url());
    EXPECT_EQ(served->manifest.version, "4.0");

    const std::filesystem::path partial = partial_path(dir / "downloads", archive);
    RecordingReporter reporter;
    Status done = download_from_servers(servers, partial, archive, reporter, quick_retries(), quick_timeouts());
    ASSERT_TRUE(done) << done.error().chain_text();
    EXPECT_TRUE(launcher::test::read_file(partial) == content());

    auto warnings = log.messages(log::Level::warn);
    const std::string first_failed = "download server " + first.base_url + " failed: ";
    // One warning, although manifest and archive are both fetched: with 503 the manifest fetch
    // drops the first server, and the archive download does not try it again.
    ASSERT_EQ(count_containing(warnings, first_failed), 1u);
    EXPECT_EQ(count_containing(warnings, first_failed), count_containing(warnings, row.failure));
    auto infos = log.messages(log::Level::info);
    EXPECT_THAT(infos, Contains("manifest from " + served->server.text()));
    EXPECT_THAT(infos, Contains("Dunmarrow-Linux.tar.gz downloaded from " + second.base_url()));
    // Damaged bytes are not resumed: the second server sends the whole file.
    if (row.name == "damaged bytes") {
      // A single entry with no range: one request, starting from byte zero.
      EXPECT_EQ(second.ranges(std::string(kArchivePath)), std::vector<std::optional<std::string>>{std::nullopt});
    }

    // The rest of the run goes to the second server at once.
    const std::size_t asked = first.server ? first.server->seen().size() : 0;
    // Without this the finished file would still be there and the second round would not start
    // from nothing.
    std::filesystem::remove(partial);
    ASSERT_TRUE(manifest::fetch_manifest(servers, quick_timeouts(), {}).has_value());
    ASSERT_TRUE(download_from_servers(servers, partial, archive, reporter, quick_retries(), quick_timeouts()));
    if (first.server) {
      EXPECT_EQ(first.server->seen().size(), asked);
    }
    // The log capture spans both rounds, so a repeated failure would raise this to two.
    EXPECT_EQ(count_containing(log.messages(log::Level::warn), first_failed), 1u);
  }
}

// A server that answers, even with a 404 or a bad manifest, has the final word
// on the manifest: another server's could only be older or different.
TEST(FallbackServers, AnAnsweredManifestIsNotAskedOfTheNextServer) {
  ReleaseServer first;
  ReleaseServer second;
  second.put("/downloads/manifest.json", manifest_json(artifact_for(content())));
  const manifest::Servers servers({base(first.base_url()), base(second.base_url())});
  // The empty body leaves the path unset, giving the 404 case; the second pass gives a manifest
  // that does not parse.
  for (const std::string& body : {std::string(), std::string("{not json")}) {
    if (!body.empty()) first.put("/downloads/manifest.json", body);
    auto served = manifest::fetch_manifest(servers, quick_timeouts(), {});
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(second.count("/downloads/manifest.json"), 0u);
  }
}

// Every server but the last gives up at its first network error; the last
// keeps every retry and its error is the one reported.
TEST(FallbackServers, WhenEveryServerFailsTheLastOneKeepsItsRetries) {
  const manifest::Artifact archive = artifact_for(content());
  ReleaseServer first;
  ReleaseServer second;
  // Different codes let the final error show which server it came from: 503 can only be the
  // second.
  first.put(std::string(kArchivePath), "busy", 502);
  second.put(std::string(kArchivePath), "busy", 503);
  TempDir dir;
  LogCapture log{"launcher::download"};
  RecordingReporter reporter;
  const manifest::Servers servers({base(first.base_url()), base(second.base_url())});
  Status done = download_from_servers(servers, partial_path(dir / "downloads", archive), archive, reporter,
                                      quick_retries(), quick_timeouts());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain_text(),
            "download interrupted; it will resume next time: network error: server error HTTP 503");
  EXPECT_EQ(first.count(std::string(kArchivePath)), 1u);
  // One first attempt plus the five retries of quick_retries, against a single request to the
  // first server.
  EXPECT_EQ(second.count(std::string(kArchivePath)), 6u);
}

TEST(ChooseServers, AGivenBaseStandsAloneAndBadFallbacksAreLeftOut) {
  ReleaseServer first;
  ReleaseServer fallback;
  // Four entries: a good one padded with spaces, an empty one, one on plain HTTP to a remote host,
  // and one without the closing slash. The first is trimmed and kept, the empty one is dropped
  // silently, and the other two give one warning apiece, in list order.
  const std::string fallbacks =
      fmt::format(" {} ,,http://example.com/d/,{}nope", fallback.base_url(), fallback.base_url());
  {
    LogCapture log{"launcher::servers"};
    auto chosen = manifest::choose_servers(first.base_url(), false, fallbacks);
    ASSERT_TRUE(chosen.has_value());
    // The main server plus the one good fallback, with the main server in front.
    ASSERT_EQ(chosen->size(), 2u);
    EXPECT_EQ(chosen->usable()[1].text(), fallback.base_url());
    auto warnings = log.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[0],
                HasSubstr("fallback download server http://example.com/d/ ignored: downloads require HTTPS"));
    EXPECT_THAT(warnings[1], HasSubstr("ignored: base URL must end with /"));
  }
  // Given with --base-url or DUNMARROW_DOWNLOAD_URL: that server alone, even
  // when it is down and a fallback would answer.
  const std::string down = refusing_base_url();
  // The fallback now has a valid manifest to give, so the failed fetch below shows it was not
  // asked rather than unable to answer.
  fallback.put("/downloads/manifest.json", manifest_json(artifact_for(content())));
  auto given = manifest::choose_servers(down, true, fallbacks);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->size(), 1u);
  EXPECT_FALSE(manifest::fetch_manifest(*given, quick_timeouts(), {}).has_value());
  EXPECT_TRUE(fallback.seen().empty());
  // A bad main base URL is an error in itself; usable fallbacks do not make up for it.
  EXPECT_FALSE(manifest::choose_servers("http://example.com/d/", false, fallbacks).has_value());
}

}  // namespace
}  // namespace launcher::download
