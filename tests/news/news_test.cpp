/*
 * Tests reading news and player counts, first from strings and then over loopback HTTP and HTTPS
 * servers. Table tests feed read_news and read_status documents at the edge of what they accept;
 * the fetch tests then check sizes, statuses, timeouts, redirects, certificates and the signed
 * manifest's digest. Failures are told apart by message, kind or HTTP status. The HTTPS cases
 * depend on the test authority being registered before the test bodies run.
 */
#include "news/news.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"
#include "manifest/http_client.h"
#include "support/http_server.h"
#include "support/routed_server.h"
#include "support/test_pki.h"

namespace launcher::news {
namespace {

using namespace std::chrono_literals;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpServer;
using test::RoutedServer;

// Registers the test CA through its constructor, so the one object below is enough to make HTTPS
// servers using the trusted test PKI acceptable to the client.
struct TrustTestAuthority {
  TrustTestAuthority() { manifest::set_test_ca_file(test::trusted_test_pki().ca_cert); }
};
// At namespace scope, so it is built during static initialisation, ahead of the test bodies that
// need it.
const TrustTestAuthority trust_test_authority;

TEST(ReadNews, Documents) {
  struct Case {
    std::string name;
    std::string document;
    std::string error;  // outermost message; empty when valid
    // Rows that leave this out make no demand on the cause; the others require the chain to name
    // the offending field.
    std::string cause_contains = {};
  } cases[] = {
      {"full", R"({"schema":1,"version":"1.2","date":"2024-05-01","markdown":"# Hi"})", ""},
      {"no version or date", R"({"schema":1,"markdown":""})", ""},
      {"null version and date", R"({"schema":1,"version":null,"date":null,"markdown":"x"})", ""},
      {"array form", R"([1,"1.2",null,"x"])", ""},
      {"no markdown", R"({"schema":1,"version":"1.2"})", "invalid news.json", "markdown"},
      {"markdown not text", R"({"schema":1,"markdown":5})", "invalid news.json", "markdown"},
      {"markdown twice", R"({"schema":1,"markdown":"a","markdown":"b"})", "invalid news.json", "markdown"},
      {"schema 2", R"({"schema":2,"markdown":"x"})", "unsupported news schema"},
      {"not JSON", "<html>", "invalid news.json"},
      {"trailing text", R"({"schema":1,"markdown":"x"} {})", "invalid news.json"},
  };
  for (const Case& c : cases) {
    auto news = read_news(c.document);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a valid result.
      EXPECT_TRUE(news.has_value()) << c.name << ": " << news.error().chain_text();
      continue;
    }
    ASSERT_FALSE(news.has_value()) << c.name;
    EXPECT_EQ(news.error().message(), c.error) << c.name;
    EXPECT_NE(news.error().chain_text().find(c.cause_contains), std::string::npos)
        << c.name << ": " << news.error().chain_text();
  }

  // An unknown member is ignored and an absent date reads as no value, not as an error.
  auto full = read_news(R"({"schema":1,"version":"1.2","markdown":"# Hi","extra":true})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (News{1, "1.2", std::nullopt, "# Hi"}));

  // Spaces after a JSON document are legal, so padding changes the size but not the meaning.
  // 262144 bytes still read, and one more gives the size error although the text is otherwise
  // valid.
  std::string exact = R"({"schema":1,"markdown":"x"})";
  exact.resize(262144, ' ');
  EXPECT_TRUE(read_news(exact).has_value());
  auto over = read_news(exact + " ");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "news.json too large");
}

TEST(ReadStatus, Documents) {
  // The count must be a whole number that fits 32 unsigned bits: 4294967295 is accepted, while
  // 4294967296 must fail and not wrap round to 0. The bare array row shows that the value can also
  // be given by position.
  struct Case {
    std::string document;
    std::optional<std::uint32_t> players;  // none: must fail
  } cases[] = {
      {R"({"players_online":0})", 0},
      {R"({"players_online":4294967295,"motd":"hi"})", 4294967295u},
      {R"([12])", 12},
      {R"({"players_online":-1})", std::nullopt},
      {R"({"players_online":4294967296})", std::nullopt},
      {R"({"players_online":1.5})", std::nullopt},
      {R"({"players_online":"3"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"players_online":1,"players_online":2})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto status = read_status(c.document);
    if (c.players) {
      ASSERT_TRUE(status.has_value()) << c.document << ": " << status.error().chain_text();
      EXPECT_EQ(status->players_online, *c.players);
    } else {
      ASSERT_FALSE(status.has_value()) << c.document;
      // The reader's own wording, with no wrapper around it.
      EXPECT_EQ(status.error().cause(), nullptr) << c.document;
      EXPECT_NE(status.error().message().find("players_online"), std::string::npos) << status.error().message();
    }
  }
}

// Uses EXPECT because gtest's ASSERT macros return nothing and so cannot be used in a function
// that returns a value. The path has to be one that validates, as the result is dereferenced.
manifest::BaseUrl base(const RoutedServer& site, std::string_view path) {
  auto b = manifest::validate_base_url(site.url(path));
  EXPECT_TRUE(b.has_value());
  return *b;
}

// Short limits let the route that stalls its response head fail after about 300 ms instead of
// holding up the run.
manifest::FetchTimeouts quick() {
  manifest::FetchTimeouts t;
  t.head = 300ms;
  t.body_stall = 300ms;
  return t;
}

TEST(FetchNewsAndStatus, AgainstTheServer) {
  std::string news_exact = R"({"schema":1,"markdown":"notes"})";
  // Both bodies are padded to the largest size accepted, 262144 bytes for news and 4096 for
  // status, so the successful fetches also prove the limits are inclusive.
  news_exact.resize(262144, ' ');
  std::string status_exact = R"({"players_online":42})";
  status_exact.resize(4096, ' ');
  // The whole sequence runs once over plain HTTP and once over TLS, with a fresh server each time
  // so the request log starts empty.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    RoutedServer site({{"/ok/news.json", {200, news_exact}},
                       {"/status", {200, status_exact}},
                       {"/big/news.json", {200, news_exact + " "}},
                       {"/bad/news.json", {500, "oops"}},
                       {"/slow/news.json", {.stall_head = true}}},
                      tls);

    auto news = fetch_news(base(site, "/ok/"), quick());
    ASSERT_TRUE(news.has_value()) << news.error().chain_text();
    // Two layers: the outer result says whether the fetch worked, the inner optional whether any
    // news is published.
    ASSERT_TRUE(news->has_value());
    EXPECT_EQ((*news)->markdown, "notes");

    auto players = fetch_status(base(site, "/ok/"), quick());
    ASSERT_TRUE(players.has_value()) << players.error().chain_text();
    EXPECT_EQ(*players, 42u);
    // Must come before the fetches below, which would add their own paths to the log.
    EXPECT_EQ(site.seen(), (std::vector<std::string>{"/ok/news.json", "/status"}));

    // News that is not there is a success without a value, so callers can tell it from a broken
    // server such as the 500 case below.
    auto none = fetch_news(base(site, "/missing/"), quick());
    ASSERT_TRUE(none.has_value()) << none.error().chain_text();
    EXPECT_EQ(*none, std::nullopt);

    auto big = fetch_news(base(site, "/big/"), quick());
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message(), "response from " + site.url("/big/news.json") + " too large");

    auto bad = fetch_news(base(site, "/bad/"), quick());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().status(), 500);

    auto slow = fetch_news(base(site, "/slow/"), quick());
    ASSERT_FALSE(slow.has_value());
    // A timeout is reported as an ordinary HTTP error kind.
    EXPECT_EQ(slow.error().kind(), ErrorKind::http);
  }
}

TEST(FetchNewsAndStatus, StatusErrors) {
  std::string over(4097, ' ');
  // The JSON is 20 characters long and replaces 20 spaces, so the body stays at 4097 bytes, one
  // over the limit.
  over.replace(0, 20, R"({"players_online":1})");
  RoutedServer big({{"/status", {200, over}}}, false);
  auto too_large = fetch_status(base(big, "/d/"), quick());
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message(), "response from " + big.url("/status") + " too large");

  // Unlike news, a missing status is an error, with a message of its own.
  RoutedServer missing({}, true);
  auto no_endpoint = fetch_status(base(missing, "/d/"), quick());
  ASSERT_FALSE(no_endpoint.has_value());
  EXPECT_EQ(no_endpoint.error().message(), "no status endpoint");

  RoutedServer broken({{"/status", {503, ""}}}, true);
  auto unavailable = fetch_status(base(broken, "/d/"), quick());
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().status(), 503);

  // A 200 response is not enough: the body still has to pass the same range checks as in
  // read_status.
  RoutedServer negative({{"/status", {200, R"({"players_online":-5})"}}}, false);
  EXPECT_FALSE(fetch_status(base(negative, "/d/"), quick()).has_value());
}

// With a signed manifest the notes are checked against its digest before
// they are read, and no more than the size it names is fetched.
TEST(FetchNewsAndStatus, SignedManifestVouchesForTheNotes) {
  // The j delimiter is needed because the markdown's closing parenthesis is followed by a quote,
  // which would end a plain raw string early.
  const std::string notes = R"j({"schema":1,"markdown":"[site](https://dunmarrow.example/)"})j";
  // Exactly as long as the notes above, so the size limit cannot catch it and only the digest can.
  const std::string other = R"j({"schema":1,"markdown":"[site](https://elsewhere.example/)"})j";
  // One brace plus size minus one spaces, again the same length as the notes. The manifest below
  // carries its true digest, so the failure has to come from parsing.
  const std::string not_json = "{" + std::string(notes.size() - 1, ' ');
  manifest::Manifest covering;
  covering.news = manifest::DocumentDigest{sha256_hex(notes), notes.size()};
  manifest::Manifest covering_upper = covering;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : covering_upper.news->sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest::Manifest covering_not_json;
  covering_not_json.news = manifest::DocumentDigest{sha256_hex(not_json), not_json.size()};
  // Names no news at all, which allows a site without notes but not one that serves some.
  const manifest::Manifest silent;
  RoutedServer site({{"/same/news.json", {200, notes}},
                     {"/other/news.json", {200, other}},
                     {"/longer/news.json", {200, notes + " "}},
                     {"/garbage/news.json", {200, not_json}}},
                    false);
  struct Case {
    std::string name;
    std::string folder;
    const manifest::Manifest* signed_manifest;
    std::string error;  // empty when the notes are read (or none is found)
    bool found = true;
  };
  const Case cases[] = {
      {"the notes it names", "/same/", &covering, ""},
      {"its digest in upper case", "/same/", &covering_upper, ""},
      {"other notes of the same size", "/other/", &covering, "news.json does not match the signed manifest"},
      {"longer notes", "/longer/", &covering, "response from " + site.url("/longer/news.json") + " too large"},
      {"notes it does not name", "/same/", &silent, "news.json is not covered by the signed manifest"},
      {"none published and none named", "/missing/", &silent, "", false},
      {"named but not published", "/missing/", &covering, "news.json named by the signed manifest is missing"},
      {"vouched-for bytes that are no news", "/garbage/", &covering_not_json, "invalid news.json"},
  };
  for (const Case& c : cases) {
    auto news = fetch_news(base(site, c.folder), quick(), c.signed_manifest);
    if (!c.error.empty()) {
      ASSERT_FALSE(news.has_value()) << c.name;
      EXPECT_EQ(news.error().message(), c.error) << c.name;
      continue;
    }
    // Rows without an error must succeed even when nothing is found, so found is compared
    // separately.
    ASSERT_TRUE(news.has_value()) << c.name << ": " << news.error().chain_text();
    ASSERT_EQ(news->has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ((*news)->markdown, "[site](https://dunmarrow.example/)") << c.name;
    }
  }
}

TEST(FetchNewsAndStatus, HttpsRefusals) {
  // Would answer with a valid count, so following the redirect to it would make the status fetch
  // succeed.
  HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, R"({"players_online":7})"); });
  // Its certificate is trusted, which leaves the step down from HTTPS to HTTP as the reason for
  // refusal.
  HttpServer redirecting(
      [&](const HttpRequest&, HttpConnection& c) {
        c.respond(302, "", {{"Location", plain.url("/status")}});
      },
      test::trusted_test_pki());
  // Sends a valid status as well, but under a certificate from an authority the client was not
  // given, so the handshake has to fail.
  HttpServer stranger([](const HttpRequest&, HttpConnection& c) { c.respond(200, R"({"players_online":7})"); },
                      test::unknown_test_pki());
  for (const HttpServer* server : {&redirecting, &stranger}) {
    auto base = manifest::validate_base_url(server->url("/d/"));
    ASSERT_TRUE(base.has_value());
    auto players = fetch_status(*base, quick());
    ASSERT_FALSE(players.has_value());
    EXPECT_EQ(players.error().kind(), ErrorKind::http);
    auto news = fetch_news(*base, quick());
    ASSERT_FALSE(news.has_value());
    EXPECT_EQ(news.error().kind(), ErrorKind::http);
  }
  // Shows that the redirect was refused before the plain server was contacted, not after its
  // answer arrived.
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace launcher::news
