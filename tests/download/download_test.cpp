/*
 * Runs the download code against a local HTTP server whose replies are scripted request by
 * request, then checks the returned error, the bytes left on disk, the Range headers sent, the log
 * lines and the reported progress. Factory functions build Reply callbacks that answer correctly
 * or misbehave in one chosen way; ArtifactServer picks one per request and notes the Range header
 * it came with. The fixture ties together a temporary folder, a client with short time-outs, a
 * recording reporter and a log capture, and its helper passes them to download_artifact. Two tests
 * without the fixture cover the naming of partial files and the removal of stale ones.
 */
#include "download/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_helpers.h"
#include "manifest/endpoints.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace launcher::download {
namespace {

using namespace std::chrono_literals;
using launcher::test::HttpConnection;
using launcher::test::HttpRequest;
using launcher::test::LogCapture;
using launcher::test::read_file;
using launcher::test::TempDir;
using launcher::test::write_file;
using test::artifact_for;
using test::random_bytes;
using test::RecordingReporter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Larger than one re-hashing read, and not a multiple of any buffer size.
const std::string& content() {
  // Built once on first use and then shared, so the tests, the server's copy and the expected
  // digest agree on the same bytes. Re-hashing takes two reads: 1,048,576 bytes and then the
  // remaining 551,427.
  static const std::string bytes = random_bytes(1'600'003);
  return bytes;
}
// Has to equal content().size(). The tables below also spell the number out in their Content-Range
// values and expected messages, so a new size means changing those too.
const std::uint64_t SIZE = 1'600'003;

// ---- the fault-injecting server ---------------------------------------------

// Answers one request, given the artifact's bytes.
using Reply = std::function<void(const HttpRequest&, HttpConnection&, const std::string&)>;

// The end position in Content-Range is inclusive, hence size - 1: start 600000 of 1600003 gives
// "bytes 600000-1600002/1600003". The size must not be 0, because the unsigned subtraction would
// wrap around.
std::string content_range(std::uint64_t start, std::uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

// The head a correct server sends for the request, and the offset of its body.
std::uint64_t correct_head(const HttpRequest& request, HttpConnection& c, const std::string& body) {
  // An offset of 0 is answered as a request for the whole file, with 200 and no Content-Range.
  std::uint64_t start = range_start(request);
  if (start == 0) {
    c.respond_head(200, body.size());
  } else {
    // Content-Length counts what is left, not the whole file: a resume at 600,000 announces
    // 1,000,003 bytes.
    c.respond_head(206, body.size() - start, {{"Content-Range", content_range(start, body.size())}});
  }
  return start;
}

Reply serve() {
  return [](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = range_start(r);
    // Comes before the head because no byte is left to send from here on. At exactly the file's
    // size the Content-Range would end before it starts, and beyond it substr would throw.
    if (start >= body.size()) return c.respond(416, "");
    correct_head(r, c, body);
    c.write(std::string_view(body).substr(start));
  };
}
Reply ignore_range() {
  // Sends the whole file with 200 even when a Range was asked for. The client has to notice that
  // the body begins at byte 0 and must not append it to what it already has.
  return [](const HttpRequest&, HttpConnection& c, const std::string& body) { c.respond(200, body); };
}
Reply status(int code) {
  return [code](const HttpRequest&, HttpConnection& c, const std::string&) { c.respond(code, "no"); };
}
// A 206 with the given Content-Range (none: no header) and the body from `from`.
Reply partial_content(std::optional<std::string> range, std::uint64_t from) {
  // Captures by value, since the callback outlives this call. Header and body offset come from the
  // caller and not from the request, which is how a reply can cover bytes nobody asked for.
  return [range, from](const HttpRequest&, HttpConnection& c, const std::string& body) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (range) headers.emplace_back("Content-Range", *range);
    c.respond_head(206, body.size() - from, headers);
    c.write(std::string_view(body).substr(from));
  };
}
// A correct head, then only `n` bytes of the body before the connection closes.
Reply cut_after(std::uint64_t n) {
  return [n](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = correct_head(r, c, body);
    // The head has promised the full remaining length, so the early close shows up as a transfer
    // that fell short. With n = 0 the client gets a valid head and no data. substr clamps n when
    // fewer bytes are left.
    c.write(std::string_view(body).substr(start, n));
  };
}
// No Content-Length: the end of the connection ends the body, after `n` bytes.
Reply close_without_length(std::uint64_t n) {
  return [n](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = range_start(r);
    // Without a Content-Length the close looks like a regular end of the body. The client can tell
    // that bytes are missing only by comparing its count with the artifact's size, as in
    // "connection closed at 700000 of 1600003 bytes".
    c.respond_head(start == 0 ? 200 : 206, std::nullopt,
                   start == 0 ? std::vector<std::pair<std::string, std::string>>{}
                              : std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Range", content_range(start, body.size())}});
    c.write(std::string_view(body).substr(start, n));
  };
}
// `n` body bytes, then silence until the server shuts down.
Reply stall_after(std::uint64_t n) {
  return [n](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = correct_head(r, c, body);
    c.write(std::string_view(body).substr(start, n));
    // Far longer than the 300 ms stall limit in download_client, so the client gives up first.
    c.sleep_for(60s);
  };
}
// libcurl reads this status line as "HTTP/1.0 200", though it says 500.
Reply lower_case_status() {
  return [](const HttpRequest&, HttpConnection& c, const std::string&) {
    // Written raw, because the malformed status line is the point. The test using it expects a
    // retried network error and an unchanged partial file, so the two body bytes must not end up
    // in it.
    c.write("http/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  };
}
Reply one_byte_more() {
  // Content-Length is right for the body sent, 1,600,004 bytes, so the transfer itself has no
  // fault. It is the size from the manifest that gets exceeded.
  return [](const HttpRequest&, HttpConnection& c, const std::string& body) { c.respond(200, body + "x"); };
}
Reply other_bytes() {
  return [](const HttpRequest&, HttpConnection& c, const std::string& body) {
    // Same length but another seed than content(), so neither status nor size gives it away and
    // the digest has to.
    c.respond(200, random_bytes(body.size(), 99));
  };
}
// The body in small pieces with short pauses, so the transfer is still running
// when the test cancels it.
Reply trickle() {
  return [](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = correct_head(r, c, body);
    for (std::uint64_t at = start; at < body.size(); at += 16384) {
      // A false result from either call ends the reply, so the loop does not run on after a
      // cancel. A whole file takes 98 pieces, which puts at least 196 ms of pauses into the
      // transfer.
      if (!c.write(std::string_view(body).substr(at, 16384)) || !c.sleep_for(2ms)) return;
    }
  };
}

// Serves the artifact, answering request i with script[i] and later ones
// with `fallback`; records each request's Range header.
class ArtifactServer {
 public:
  explicit ArtifactServer(std::vector<Reply> script = {}, Reply fallback = serve(),
                          std::optional<launcher::test::TestPki> tls = std::nullopt)
      : body_(content()),
        script_(std::move(script)),
        fallback_(std::move(fallback)),
        server_([this](const HttpRequest& r, HttpConnection& c) { handle(r, c); }, std::move(tls)) {}

  std::string url() const { return server_.url("/downloads/Dunmarrow-Linux.tar.gz"); }
  std::size_t requests() const { return server_.request_count(); }
  std::vector<std::optional<std::string>> ranges() const {
    // Connections are handled while a test may be reading, so the list is copied out under the
    // lock.
    std::lock_guard lock(mutex_);
    return ranges_;
  }

 private:
  void handle(const HttpRequest& r, HttpConnection& c) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // The number of ranges recorded so far is the index of this request, so choosing the reply
      // and appending the header must happen under one lock. Otherwise two connections could take
      // the same script entry.
      reply = ranges_.size() < script_.size() ? script_[ranges_.size()] : fallback_;
      ranges_.push_back(r.header("Range"));
    }
    // Called on a copy and outside the lock: some replies sleep for up to 60 s, and holding the
    // mutex that long would block ranges() and any other request.
    reply(r, c, body_);
  }

  // Members are initialised in this order, so the body, script, mutex and list exist before the
  // server can call handle.
  std::string body_;
  std::vector<Reply> script_;
  Reply fallback_;
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> ranges_;  // guarded by mutex_
  launcher::test::HttpServer server_;               // last: stops before the rest goes
};

// ---- fixture ------------------------------------------------------------------

manifest::HttpClient download_client() {
  // The limits are short so that failures show quickly. Six stalled attempts at 300 ms cost about
  // 1.8 s, and the 20 s for the whole call stays clear of them.
  manifest::HttpProfile p;
  p.total_timeout = 20s;
  p.connect_timeout = 2s;
  p.head_timeout = 2s;
  p.body_stall_timeout = 300ms;  // the stall rows wait this long per attempt
  p.fail_on_error_status = false;
  // Larger than one body read, so pieces handed over at once get split.
  p.receive_buffer = 524288;
  return manifest::HttpClient(p);
}

RetryPolicy quick_retries() {
  RetryPolicy r;
  // Five pauses allow six attempts in a row without progress, which is where the request count of
  // 6 in the failure table comes from. The values double so that the log shows which step of the
  // sequence was used.
  r.pauses = {1ms, 2ms, 4ms, 8ms, 16ms};
  r.cancel_poll = 1ms;
  return r;
}

std::vector<std::string> pauses_logged(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages(log::Level::warn)) {
    // The searched text is 14 characters long, so the rest of the message is the pause itself:
    // "...HTTP 500; retrying in 1ms" gives "1ms". Warnings without it, such as those about a
    // restart, are skipped.
    if (auto at = m.rfind("; retrying in "); at != std::string::npos) out.push_back(m.substr(at + 14));
  }
  return out;
}

class Download : public ::testing::Test {
 protected:
  // The reporter and the log keep collecting over several calls in one test. Tests that run in a
  // loop therefore open their own LogCapture for each row and do not compare the reporter's full
  // lists.
  Status run(const ArtifactServer& server, const manifest::Artifact& artifact = artifact_for(content()),
             const RetryPolicy& retry = quick_retries()) {
    return download_artifact(client, server.url(), partial, artifact, reporter, retry);
  }

  TempDir dir;
  // The digest part is a fixed text and does not match the artifact; download_artifact is handed
  // the path and uses it as given. dir is declared first because this initialiser needs it.
  std::filesystem::path partial = dir / "downloads" / "Dunmarrow-Linux.tar.gz.0123456789abcdef.part";
  manifest::HttpClient client = download_client();
  RecordingReporter reporter;
  LogCapture log{"launcher::download"};
};

// ---- naming -------------------------------------------------------------------

TEST(PartialPath, NamesTheFileAfterTheLowerCasedDigestPrefix) {
  struct Row {
    std::string file, sha256, expected;
  };
  // Fills the 16 leading hex digits up to the 64 of a SHA-256 digest. The zeros must not appear in
  // the file name, which shows that just the prefix is used.
  const std::string tail(48, '0');
  for (const Row& row : std::vector<Row>{
           {"Dunmarrow-Linux.tar.gz", "0123456789abcdef" + tail, "Dunmarrow-Linux.tar.gz.0123456789abcdef.part"},
           {"Dunmarrow-Linux.tar.gz", "ABCDEF0123456789" + tail, "Dunmarrow-Linux.tar.gz.abcdef0123456789.part"},
           {"dunmarrow-launcher-v4", "FfEe0123456789aB" + tail, "dunmarrow-launcher-v4.ffee0123456789ab.part"},
       }) {
    EXPECT_EQ(partial_path("dl", {row.file, row.sha256, 1}), std::filesystem::path("dl") / row.expected);
  }
}

// ---- successful downloads -------------------------------------------------------

TEST_F(Download, FreshDownloadHashesWhileWritingAndReportsProgress) {
  ArtifactServer server;
  ASSERT_TRUE(run(server));
  EXPECT_EQ(read_file(partial), content());
  EXPECT_THAT(server.ranges(), ElementsAre(std::nullopt));
  EXPECT_THAT(reporter.phases, ElementsAre(TaskPhase::downloading, TaskPhase::verifying));
  ASSERT_GE(reporter.calls.size(), 2u);
  EXPECT_EQ(reporter.calls.front().done, 0u);
  EXPECT_EQ(reporter.calls.back().done, SIZE);
  // Strictly growing values rule out repeated reports. The step limit of 262,144 is half the
  // client's receive buffer, so a larger piece that arrives at once has to be split before it is
  // written and reported.
  for (std::size_t i = 1; i < reporter.calls.size(); ++i) {
    EXPECT_EQ(reporter.calls[i].total, SIZE);
    EXPECT_GT(reporter.calls[i].done, reporter.calls[i - 1].done);
    EXPECT_LE(reporter.calls[i].done - reporter.calls[i - 1].done, 262144u);
  }
  // A fresh download without trouble logs nothing, not even the "resuming" line.
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Download, ResumeRehashesThePartialFileInMegabyteReadsFirst) {
  const std::uint64_t have = 1'200'000;
  write_file(partial, content().substr(0, have));
  ArtifactServer server;
  ASSERT_TRUE(run(server));
  EXPECT_EQ(read_file(partial), content());
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=1200000-"));
  EXPECT_THAT(reporter.phases, ElementsAre(TaskPhase::verifying, TaskPhase::downloading, TaskPhase::verifying));
  ASSERT_GE(reporter.calls.size(), 3u);
  EXPECT_EQ(reporter.calls[0].phase, TaskPhase::verifying);
  // The 1,200,000 bytes on disk are read as 1,048,576 and then 151,424. They have to be hashed
  // again because the digest covers the whole file while the server sends just the rest.
  EXPECT_EQ(reporter.calls[0].done, 1'048'576u);
  EXPECT_EQ(reporter.calls[0].total, have);
  EXPECT_EQ(reporter.calls[1].done, have);
  EXPECT_EQ(reporter.calls[1].total, have);
  // The total changes from the partial file's size to the artifact's size with the phase, and the
  // download starts reporting at the bytes already there instead of at 0.
  EXPECT_EQ(reporter.calls[2].phase, TaskPhase::downloading);
  EXPECT_EQ(reporter.calls[2].done, have);
  EXPECT_EQ(reporter.calls[2].total, SIZE);
  EXPECT_THAT(log.messages(log::Level::info),
              ElementsAre("resuming Dunmarrow-Linux.tar.gz at 1200000 of 1600003 bytes"));
}

TEST_F(Download, CompletePartialFileIsVerifiedWithoutAnyRequest) {
  write_file(partial, content());
  ArtifactServer server;
  ASSERT_TRUE(run(server));
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_EQ(read_file(partial), content());

  // The same length with other bytes is thrown away, still without asking.
  write_file(partial, random_bytes(SIZE, 3));
  // Deleting matters here. A file of full length is never requested again, so if it were kept,
  // each later run would hash the same wrong bytes and fail the same way.
  auto failed = run(server);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_checksum_mismatch());
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(Download, ResumesOverHttpsWithTheDownloadProfile) {
  launcher::test::TestPki pki = launcher::test::make_test_pki(dir / "pki");
  // Has to come before the request, since the server's certificate is issued by the CA made for
  // this test and would not be accepted otherwise.
  manifest::set_test_ca_file(pki.ca_cert);
  write_file(partial, content().substr(0, 800'000));
  ArtifactServer server({}, serve(), pki);
  ASSERT_THAT(server.url(), StartsWith("https://"));
  auto result = download_artifact(manifest::make_download_client(true), server.url(), partial, artifact_for(content()),
                                  reporter, quick_retries());
  ASSERT_TRUE(result) << result.error().chain_text();
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1.6 MB binary strings on a
  // mismatch. Other tests below do the same.
  EXPECT_TRUE(read_file(partial) == content());
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=800000-"));
}

TEST_F(Download, UpperCaseManifestDigestMatches) {
  manifest::Artifact artifact = artifact_for(content());
  // The cast to unsigned char is required: toupper has undefined behaviour for negative char
  // values.
  for (char& c : artifact.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  partial = partial_path(dir / "downloads", artifact);
  // The file name uses lower case whatever the manifest has, so both spellings of one digest lead
  // to the same partial file.
  EXPECT_EQ(partial.filename().string(), "Dunmarrow-Linux.tar.gz." + sha256_hex(content()).substr(0, 16) + ".part");
  ArtifactServer server;
  ASSERT_TRUE(run(server, artifact));
  EXPECT_EQ(read_file(partial), content());
}

// Every answer the download recovers from, with what it asked and logged.
TEST_F(Download, RecoversFromServerMisbehaviour) {
  const std::uint64_t have = 600'000;
  const std::string half = content().substr(0, have);
  const std::string interrupted = "download of Dunmarrow-Linux.tar.gz interrupted at ";
  struct Row {
    std::string name;
    std::string initial;  // the partial file before the call
    std::vector<Reply> script;
    // The list is compared as a whole, so its length also fixes the number of requests. A second
    // entry of none means the client dropped its bytes and started from 0; a repeated range means
    // it kept them and tried again.
    std::vector<std::optional<std::string>> ranges;  // Range header of each request
    std::vector<std::string> warnings;               // each warning's beginning
    std::string warning_detail = {};                 // in the first warning too
  };
  const std::optional<std::string> none;
  const std::string resume_range = "bytes=600000-";
  // An unusable 206 or a 416 leads straight to a new request without Range, with no retry pause
  // logged. An ignored Range needs no second request, since the 200 already carries the file from
  // byte 0. Signed numbers and an unknown total "*" are accepted, but 99999999999999999999 does
  // not fit in 64 bits and makes the whole header count as absent.
  const std::vector<Row> rows = {
      {"range honoured", half, {}, {resume_range}, {}},
      {"range ignored",
       half,
       {ignore_range()},
       {resume_range},
       {"server ignored the Range request; restarting from 0"}},
      {"206 from elsewhere",
       half,
       {partial_content("bytes 10-1600002/1600003", 10)},
       {resume_range, none},
       {"unexpected Content-Range start 10 total 1600003 for offset 600000; restarting"}},
      {"206 of another total",
       half,
       {partial_content("bytes 600000-1600002/1600004", have)},
       {resume_range, none},
       {"unexpected Content-Range start 600000 total 1600004 for offset 600000; restarting"}},
      {"206 without Content-Range",
       half,
       {partial_content(none, have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 with bytes=",
       half,
       {partial_content("bytes=600000-1600002/1600003", have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 without total",
       half,
       {partial_content("bytes 600000-1600002/", have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 without end",
       half,
       {partial_content("bytes 600000/1600003", have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 with text after the total",
       half,
       {partial_content("bytes 600000-1600002/1600003 x", have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 with a number too large",
       half,
       {partial_content("bytes 600000-1600002/99999999999999999999", have)},
       {resume_range, none},
       {"unexpected Content-Range none for offset 600000; restarting"}},
      {"206 with signs and unknown total",
       half,
       {partial_content("bytes +600000-+1600002/*", have)},
       {resume_range},
       {}},
      {"206 with a signed total", half, {partial_content("bytes 600000-1600002/+1600003", have)}, {resume_range}, {}},
      {"416", half, {status(416)}, {resume_range, none}, {}},
      {"server error",
       half,
       {status(500)},
       {resume_range, resume_range},
       {interrupted + "600000: network error: server error HTTP 500; retrying in 1ms"}},
      {"connection cut", "", {cut_after(700'000)}, {none, "bytes=700000-"}, {interrupted + "700000: network error: "}},
      {"end of body without length",
       "",
       {close_without_length(700'000)},
       {none, "bytes=700000-"},
       {interrupted + "700000: network error: connection closed at 700000 of 1600003 bytes; retrying in 1ms"}},
      {"stall",
       "",
       {stall_after(500'000)},
       {none, "bytes=500000-"},
       {interrupted + "500000: network error: "},
       "stalled"},
      {"partial file longer than the artifact", content() + "tail", {}, {none}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opened per row, because the fixture's own capture would still hold the warnings of earlier
    // rows.
    LogCapture row_log{"launcher::download"};
    write_file(partial, row.initial);
    // Requests beyond the script get the correct reply, so each row ends in a complete file if the
    // client recovers.
    ArtifactServer server(row.script);
    auto result = run(server);
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_TRUE(read_file(partial) == content());
    EXPECT_EQ(server.ranges(), row.ranges);
    auto warnings = row_log.messages(log::Level::warn);
    // Must be an ASSERT: the loop and the detail check below index into both lists.
    ASSERT_EQ(warnings.size(), row.warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_THAT(warnings[i], StartsWith(row.warnings[i]));
    if (!row.warning_detail.empty()) {
      EXPECT_THAT(warnings[0], HasSubstr(row.warning_detail));
    }
  }
}

// ---- failures and what they leave on disk ---------------------------------------

TEST_F(Download, FailuresLeaveThePartialFileAsExpected) {
  const std::string prefix = content().substr(0, 1000);
  struct Row {
    std::string name;
    std::string initial;
    Reply fallback;     // the answer to every request
    std::string error;  // the beginning of the chain text
    ErrorKind kind;     // found somewhere in the chain
    // Broken connections and refusals say nothing against the bytes already stored, so the file
    // stays for a later resume. A wrong size or digest means the content is bad, and then it goes.
    bool kept;          // otherwise deleted
    std::size_t requests;
  };
  const std::string gave_up = "download interrupted; it will resume next time: network error: ";
  // Rows with 1 request are final answers, rows with 6 have used up all pauses. A bad 206 or a 416
  // without a Range is final because starting over from 0 would send the same request again. The
  // damaged partial file is found only at the end, after the other 1,599,003 bytes have been
  // fetched and hashed.
  const std::vector<Row> rows = {
      {"404", prefix, status(404), "the download is missing on the server (HTTP 404)", ErrorKind::plain, true, 1},
      {"403", prefix, status(403), "server answered HTTP 403", ErrorKind::http, true, 1},
      {"304", "", status(304), "server answered HTTP 304", ErrorKind::plain, true, 1},
      {"416 without a range", "", status(416), "server answered HTTP 416", ErrorKind::http, true, 1},
      {"206 without a range", "", partial_content("bytes 5-1600002/1600003", 5),
       "unexpected Content-Range start 5 total 1600003 for offset 0", ErrorKind::plain, true, 1},
      {"5xx", prefix, status(503), gave_up + "server error HTTP 503", ErrorKind::network, true, 6},
      {"head then close", prefix, cut_after(0), gave_up, ErrorKind::network, true, 6},
      {"end without length", prefix, close_without_length(0), gave_up + "connection closed at 1000 of 1600003 bytes",
       ErrorKind::network, true, 6},
      {"stall", prefix, stall_after(0), gave_up, ErrorKind::network, true, 6},
      {"lower-case status line", prefix, lower_case_status(), gave_up + "malformed status line from ",
       ErrorKind::network, true, 6},
      {"one byte more", "", one_byte_more(), "download exceeds advertised size", ErrorKind::corrupt, false, 1},
      {"other bytes", "", other_bytes(), "SHA-256 checksum mismatch", ErrorKind::corrupt, false, 1},
      {"damaged partial file", random_bytes(1000, 5), serve(), "SHA-256 checksum mismatch", ErrorKind::corrupt, false,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(partial, row.initial);
    ArtifactServer server({}, row.fallback);
    auto result = run(server);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().chain_text(), StartsWith(row.error));
    if (row.kind == ErrorKind::plain) {
      // No HTTP client error inside, so the player reads about the file, not the server.
      EXPECT_EQ(result.error().kind(), ErrorKind::plain);
      EXPECT_EQ(result.error().find_kind(ErrorKind::http), nullptr);
    } else {
      ASSERT_NE(result.error().find_kind(row.kind), nullptr);
      // Both an oversized body and a wrong digest are corrupt errors; this checks that just the
      // second one counts as a checksum mismatch.
      EXPECT_EQ(result.error().find_kind(row.kind)->is_checksum_mismatch(), row.error == "SHA-256 checksum mismatch");
    }
    EXPECT_EQ(server.requests(), row.requests);
    if (row.kept) {
      // Equal to the starting content, so no byte of an error body such as "no" was written to the
      // file.
      EXPECT_TRUE(read_file(partial) == row.initial);
    } else {
      EXPECT_FALSE(std::filesystem::exists(partial));
    }
  }
}

TEST_F(Download, RetryPausesDoubleAndStartOverAfterProgress) {
  {
    ArtifactServer server({}, status(502));
    ASSERT_FALSE(run(server));
    EXPECT_THAT(pauses_logged(log), ElementsAre("1ms", "2ms", "4ms", "8ms", "16ms"));
  }
  // Starts empty, so the five pauses of the first run do not mix with those of the second.
  LogCapture second{"launcher::download"};
  std::filesystem::remove(partial);
  // The two 500s cost 1ms and 2ms. The cut reply brings 1,000 new bytes, so the sequence begins
  // again with 1ms, and the three 500s after it cost 2ms, 4ms and 8ms. The seventh request falls
  // through to the correct reply.
  ArtifactServer server({status(500), status(500), cut_after(1000), status(500), status(500), status(500)});
  ASSERT_TRUE(run(server));
  EXPECT_THAT(pauses_logged(second), ElementsAre("1ms", "2ms", "1ms", "2ms", "4ms", "8ms"));
  EXPECT_EQ(read_file(partial), content());
}

// A laptop that slept or a Wi-Fi that dropped: the server stops sending in
// the middle of the body and holds the connection open without a word; the
// next connection is answered again. The silent connection is given up after
// the stall time-out and the download goes on by itself from the byte it had,
// so every byte of the file crosses the network once.
TEST_F(Download, SilentConnectionIsAbandonedAndResumedWithoutFetchingAnythingTwice) {
  // An odd count that matches no buffer size. The second connection should have 900,002 bytes left
  // to send, which together make 1,600,003.
  const std::uint64_t had = 700'001;
  std::mutex served_mutex;
  std::uint64_t served = 0;  // body bytes the server wrote, over both connections
  auto count = [&](std::uint64_t n) {
    std::lock_guard lock(served_mutex);
    served += n;
  };
  Reply falls_silent = [&](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = correct_head(r, c, body);
    if (c.write(std::string_view(body).substr(start, had))) count(had);
    c.sleep_for(60s);  // silent, the connection open, until the client leaves
  };
  Reply answers = [&](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    std::uint64_t start = correct_head(r, c, body);
    std::string_view rest = std::string_view(body).substr(start);
    if (c.write(rest)) count(rest.size());
  };
  // The callbacks hold references to the counter and its mutex, so the server is declared after
  // them and is therefore destroyed before them.
  ArtifactServer server({falls_silent}, answers);
  auto result = run(server);
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(read_file(partial) == content());
  EXPECT_EQ(server.ranges(), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=700001-"}));
  std::lock_guard lock(served_mutex);
  EXPECT_EQ(served, content().size());
  auto warnings = log.messages(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("download of Dunmarrow-Linux.tar.gz interrupted at 700001: network error: "));
}

// One byte of the whole file every `every`, never silent long enough for the
// stall time-out: only the whole-call time-out ends such an answer.
Reply drip(std::chrono::milliseconds every) {
  return [every](const HttpRequest& r, HttpConnection& c, const std::string& body) {
    for (std::uint64_t at = correct_head(r, c, body); at < body.size(); ++at) {
      // Leaving when the client is gone matters here: at 100 ms per byte the full loop would take
      // about 44 hours.
      if (!c.write(std::string_view(body).substr(at, 1)) || !c.sleep_for(every)) return;
    }
  };
}

// A server that refuses every Range (416, or a 206 for other bytes) and cuts
// every whole answer short restarts the file from 0 each time. The bytes it
// sends again are no progress, so the retries run out as for any server that
// gets nowhere, instead of going on for ever.
TEST_F(Download, RestartsThatGetNoFurtherUseUpTheRetries) {
  struct Row {
    std::string name;
    Reply refusal;  // the answer to a Range request
    Reply whole;    // the answer to a request without one
    std::chrono::milliseconds total_timeout;
    std::optional<std::size_t> requests;  // when the count is certain
  };
  // Eleven requests: the first gets a megabyte, which is progress and leads to the 1ms pause.
  // After each of the five pauses the client asks with a Range, is refused, and asks again from 0,
  // making 1 + 5 * 2. The megabyte received again ends where the first did, so the pauses go on
  // growing. In the trickle row one answer may carry a byte more than the last and count as
  // progress, so no exact number is given.
  const std::vector<Row> rows = {
      {"416 and a megabyte", status(416), cut_after(1'000'000), 20s, 11},
      {"206 from 0 and a megabyte", partial_content("bytes 0-1600002/1600003", 0), cut_after(1'000'000), 20s, 11},
      // One byte per 100 ms against a 300 ms stall limit stands for one per
      // 29 s against 30 s; each answer ends at the whole-call time-out.
      {"416 and a trickle", status(416), drip(100ms), 700ms, std::nullopt},
  };
  constexpr std::size_t kCap = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture row_log{"launcher::download"};
    std::filesystem::remove(partial);
    // Copies the profile and changes one limit. The fixture's client is then replaced, because run
    // uses that member.
    manifest::HttpProfile profile = download_client().profile();
    profile.total_timeout = row.total_timeout;
    client = manifest::HttpClient(profile);
    Reply reply = [&](const HttpRequest& r, HttpConnection& c, const std::string& body) {
      (r.header("Range") ? row.refusal : row.whole)(r, c, body);
    };
    // From the cap on, 404: a download that never gives up still ends the test.
    ArtifactServer server(std::vector<Reply>(kCap, reply), status(404));
    auto result = run(server);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().chain_text(),
                StartsWith("download interrupted; it will resume next time: network error: "));
    EXPECT_LT(server.requests(), kCap);
    if (row.requests) {
      EXPECT_EQ(server.requests(), *row.requests);
      EXPECT_THAT(pauses_logged(row_log), ElementsAre("1ms", "2ms", "4ms", "8ms", "16ms"));
    }
    // What was received is kept for the next run.
    const std::string kept = read_file(partial);
    EXPECT_FALSE(kept.empty());
    // Any length will do, but the bytes must be the beginning of the artifact, or a later resume
    // would build on wrong data.
    EXPECT_TRUE(kept == content().substr(0, kept.size()));
  }
}

TEST_F(Download, FailsBeforeAnyRequestWhenThePartialFileCannotBeOpened) {
  // With a plain file in the folder's place the partial file cannot be opened. The error must come
  // before the network is used, and the file in the way must be left as it was.
  write_file(dir / "downloads", "a file where the folder should be");
  ArtifactServer server;
  auto result = run(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "opening " + partial.string());
  EXPECT_EQ(result.error().find_kind(ErrorKind::io)->io_category(), IoCategory::other);
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_EQ(read_file(dir / "downloads"), "a file where the folder should be");
}

TEST_F(Download, PartialFileThatShrinksWhileRehashingIsKept) {
  write_file(partial, content().substr(0, 1'500'000));
  reporter.on_progress = [&](const RecordingReporter::Progress& p) {
    // The reporter calls this from inside progress, on the downloading thread, so the file is cut
    // between the first and the second read. The second read then finds nothing where 451,424 more
    // bytes were expected.
    if (p.phase == TaskPhase::verifying && p.done == 1'048'576) std::filesystem::resize_file(partial, 1'048'576);
  };
  ArtifactServer server;
  auto result = run(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain_text(), "partial download shrank while reading");
  EXPECT_EQ(server.requests(), 0u);
  // The remaining megabyte is a correct beginning of the artifact, so it is kept for another try.
  EXPECT_TRUE(read_file(partial) == content().substr(0, 1'048'576));
}

TEST_F(Download, WriteFailureIsTheSystemErrorAndNotRetried) {
  // Every write to the full device fails with "no space left".
  std::filesystem::create_directories(partial.parent_path());
  // Linux only. The device opens normally and fails on writing, so the error appears after the
  // first answer has begun. One request is enough, since asking again would not free any space.
  std::filesystem::create_symlink("/dev/full", partial);
  ArtifactServer server;
  auto result = run(server);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind(), ErrorKind::io);
  EXPECT_EQ(result.error().io_category(), IoCategory::storage_full);
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(partial));
}

// ---- cancellation -----------------------------------------------------------------

TEST_F(Download, CancelDuringTheBodyStopsBeforeTheNextWrite) {
  write_file(partial, "");
  // Evaluated inside is_cancelled, which then stays true. The call is therefore cancelled at the
  // first check after 100,000 bytes have been reported.
  reporter.cancel_when = [](const RecordingReporter& r) {
    return !r.calls.empty() && r.calls.back().phase == TaskPhase::downloading && r.calls.back().done >= 100'000;
  };
  ArtifactServer server({}, trickle());
  auto result = run(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::cancelled);
  EXPECT_EQ(result.error().chain_text(), "cancelled");
  const std::uint64_t reported = reporter.calls.back().done;
  EXPECT_GE(reported, 100'000u);
  // The report before the last was still under the limit, so no further piece was reported after
  // the cancel was due. The next check adds that the file holds just the bytes reported.
  EXPECT_LT(reporter.calls[reporter.calls.size() - 2].done, 100'000u);
  EXPECT_TRUE(read_file(partial) == content().substr(0, reported));
  EXPECT_EQ(server.requests(), 1u);
}

// A silent server would otherwise hold the call until the stall time-out.
TEST_F(Download, CancelWhileTheServerIsSilentEndsTheTransfer) {
  struct Row {
    std::string name;
    Reply reply;
    std::uint64_t received;  // bytes sent before the silence
  };
  // Each reply cancels from the server's side once its silence has begun.
  RecordingReporter silent;
  // Runs on the server's side while the download waits, which is allowed because cancel is atomic.
  // The 200 ms give the client time to settle into waiting, and the long sleep afterwards keeps
  // the connection silent.
  auto cancel_after = [&silent](std::chrono::milliseconds delay, HttpConnection& c) {
    c.sleep_for(delay);
    silent.cancel = true;
    c.sleep_for(60s);
  };
  const std::vector<Row> rows = {
      {"before the head", [&](const HttpRequest&, HttpConnection& c, const std::string&) { cancel_after(200ms, c); },
       0},
      {"inside the body",
       [&](const HttpRequest& r, HttpConnection& c, const std::string& body) {
         std::uint64_t start = correct_head(r, c, body);
         c.write(std::string_view(body).substr(start, 70'000));
         cancel_after(200ms, c);
       },
       70'000},
  };
  manifest::HttpProfile patient = client.profile();
  // Raised from 2 s and 300 ms so that neither limit ends the transfer before the cancel does.
  patient.head_timeout = 60s;
  patient.body_stall_timeout = 60s;
  client = manifest::HttpClient(patient);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flag stays set once raised, so without this the second row would be cancelled before it
    // started.
    silent.cancel = false;
    write_file(partial, "");
    ArtifactServer server({}, row.reply);
    const auto started = std::chrono::steady_clock::now();
    auto result = download_artifact(client, server.url(), partial, artifact_for(content()), silent, quick_retries());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::cancelled);
    EXPECT_EQ(server.requests(), 1u);
    EXPECT_TRUE(read_file(partial) == content().substr(0, row.received));
    EXPECT_LT(took, 30s) << "the cancel waited for the 60 s time-out";
  }
}

TEST_F(Download, CancelDuringRehashStopsAfterOneRead) {
  write_file(partial, content().substr(0, 1'500'000));
  // True as soon as one report exists, which is after the first read of 1,048,576 bytes. The
  // second read, of 451,424, must not happen, and the file is left whole.
  reporter.cancel_when = [](const RecordingReporter& r) { return !r.calls.empty(); };
  ArtifactServer server;
  auto result = run(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::cancelled);
  ASSERT_EQ(reporter.calls.size(), 1u);
  EXPECT_EQ(reporter.calls[0].done, 1'048'576u);
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(read_file(partial) == content().substr(0, 1'500'000));
}

TEST_F(Download, CancelDuringARetryPauseEndsTheWait) {
  RetryPolicy long_pause;
  long_pause.pauses = {60s};
  // The cancel arrives about 120 ms after the warning and is seen at the next poll, so the wait
  // should end after some 150 ms instead of 60 s.
  long_pause.cancel_poll = 50ms;
  write_file(partial, content().substr(0, 1000));
  std::thread canceller;
  log.on_line = [&](const LogCapture::Line& line) {
    // The warning comes just before the pause begins; cancel a little into it.
    if (line.message.find("retrying in 60s") != std::string::npos) {
      // Done on another thread because the log callback runs before the pause starts. Setting the
      // flag right here would cancel before there was a wait to interrupt.
      canceller = std::thread([&] {
        std::this_thread::sleep_for(120ms);
        reporter.cancel = true;
      });
    }
  };
  ArtifactServer server({}, status(503));
  const auto started = std::chrono::steady_clock::now();
  auto result = run(server, artifact_for(content()), long_pause);
  const auto took = std::chrono::steady_clock::now() - started;
  // Before the assertions, since a failed ASSERT returns at once and destroying a thread that can
  // still be joined ends the program. The check covers a run in which the warning never came.
  if (canceller.joinable()) canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::cancelled);
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_TRUE(read_file(partial) == content().substr(0, 1000));
  EXPECT_LT(took, 30s) << "the 60 s pause was not cut short";
}

// ---- stale partial files --------------------------------------------------------------

TEST(RemoveStalePartials, RemovesUnlistedPartialFilesOfItsOwnNamesOnly) {
  TempDir dir;
  const auto folder = dir / "downloads";
  // The install root may be a folder of the player's, whose "Downloads" is
  // the same folder where names ignore case: only names partial_path gives go.
  for (const char* name :
       {"Dunmarrow-Linux.tar.gz.0123456789abcdef.part", "Dunmarrow-Linux.tar.gz.fedcba9876543210.part",
        "launcher.exe.00000000ffffffff.part", "holiday.mp4.part", "keep.txt", "old.part", ".part",
        ".0123456789abcdef.part", "x.0123456789ABCDEF.part", "x.0123456789abcde.part", "x0123456789abcdef.part",
        "x.0123456789abcdef.PART", "x.0123456789abcdef.part.bak"}) {
    write_file(folder / name, "x");
  }
  write_file(folder / "busy.0123456789abcdef.part" / "inside", "x");  // a folder is never deleted
  LogCapture log{"launcher::download"};
  Status removed = remove_stale_partials(folder, {folder / "Dunmarrow-Linux.tar.gz.0123456789abcdef.part"});
  // The folder that cannot be removed makes the call report an error, yet the two stale files are
  // gone below: one failure does not stop the rest of the clean-up.
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::io);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  // Directory iteration has no fixed order. The sort goes by byte value, so the dot comes before
  // digits and upper case before lower case in the expected list.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre(".0123456789abcdef.part", ".part", "Dunmarrow-Linux.tar.gz.0123456789abcdef.part",
                                "busy.0123456789abcdef.part", "holiday.mp4.part", "keep.txt", "old.part",
                                "x.0123456789ABCDEF.part", "x.0123456789abcde.part", "x.0123456789abcdef.PART",
                                "x.0123456789abcdef.part.bak", "x0123456789abcdef.part"));
  auto infos = log.messages(log::Level::info);
  std::sort(infos.begin(), infos.end());
  EXPECT_THAT(infos, ElementsAre("removed stale partial download " +
                                     (folder / "Dunmarrow-Linux.tar.gz.fedcba9876543210.part").string(),
                                 "removed stale partial download " +
                                     (folder / "launcher.exe.00000000ffffffff.part").string()));
  auto warnings = log.messages(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("could not remove " + (folder / "busy.0123456789abcdef.part").string() + ": "));

  // A folder that does not exist is a success with nothing to do, and it is not logged: the count
  // stays at the two removals and one warning from before.
  EXPECT_TRUE(remove_stale_partials(dir / "missing", {}));
  EXPECT_EQ(log.lines().size(), 3u);
}

}  // namespace
}  // namespace launcher::download
