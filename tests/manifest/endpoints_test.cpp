#include "manifest/endpoints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/build_config.h"
#include "support/http_server.h"
#include "support/routed_server.h"
#include "support/test_pki.h"

namespace launcher::manifest {
namespace {

using namespace std::chrono_literals;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpServer;
using test::RoutedServer;

const std::string NEEDS_HTTPS = "downloads require HTTPS (HTTP allowed only on loopback for tests)";
const std::string NEEDS_SLASH = "base URL must end with / and have no query or fragment";

struct TrustTestAuthority {
  TrustTestAuthority() { set_test_ca_file(test::trusted_test_pki().ca_cert); }
};
const TrustTestAuthority trust_test_authority;

TEST(BaseUrl, Validation) {
  struct Case {
    std::string text;
    std::string result;  // the serialised base URL, or the error message
    bool ok;
  } cases[] = {
      {"https://h.example/downloads/", "https://h.example/downloads/", true},
      {"https://h.example", "https://h.example/", true},
      {"HTTPS://H.Example:443/a/b/", "https://h.example/a/b/", true},
      {"https://h.example:8443/d/", "https://h.example:8443/d/", true},
      {"http://localhost:8080/d/", "http://localhost:8080/d/", true},
      {"http://127.0.0.1/d/", "http://127.0.0.1/d/", true},
      {"http://[::1]/d/", "http://[::1]/d/", true},
      {"http://LOCALHOST/d/", "http://localhost/d/", true},
      {" https://h.example/d/\n", "https://h.example/d/", true},
      {"https://h.example/downloads", NEEDS_SLASH, false},
      {"https://h.example/downloads/?x=1", NEEDS_SLASH, false},
      {"https://h.example/downloads/?", NEEDS_SLASH, false},
      {"https://h.example/downloads/#top", NEEDS_SLASH, false},
      {"https://h.example/downloads/#", NEEDS_SLASH, false},
      {"http://h.example/d/", NEEDS_HTTPS, false},
      {"http://h.example/d", NEEDS_HTTPS, false},  // the scheme is judged first
      {"http://127.0.0.2/d/", NEEDS_HTTPS, false},
      {"http://localhost.h.example/d/", NEEDS_HTTPS, false},
      {"ftp://localhost/d/", NEEDS_HTTPS, false},
      {"file:///tmp/d/", NEEDS_HTTPS, false},
  };
  for (const Case& c : cases) {
    auto base = validate_base_url(c.text);
    if (c.ok) {
      ASSERT_TRUE(base.has_value()) << c.text << ": " << base.error().chain_text();
      EXPECT_EQ(base->text(), c.result) << c.text;
    } else {
      ASSERT_FALSE(base.has_value()) << c.text;
      EXPECT_EQ(base.error().message(), c.result) << c.text;
    }
  }
  for (const char* unparsable : {"not a url", "", "https://h.example:99999/d/"}) {
    auto base = validate_base_url(unparsable);
    ASSERT_FALSE(base.has_value()) << unparsable;
    EXPECT_NE(base.error().message(), NEEDS_HTTPS);
    EXPECT_NE(base.error().message(), NEEDS_SLASH);
    EXPECT_FALSE(base.error().message().empty());
  }
}

TEST(BaseUrl, ResolvesReferencesAndSiteLinks) {
  auto base = validate_base_url("https://h.example/a/b/");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string reference;
    std::string expected;
  } cases[] = {
      {"manifest.json", "https://h.example/a/b/manifest.json"},
      {"news.json", "https://h.example/a/b/news.json"},
      {"Dunmarrow-Linux.tar.gz", "https://h.example/a/b/Dunmarrow-Linux.tar.gz"},
      {"/status", "https://h.example/status"},
      {"https://cdn.example/x", "https://cdn.example/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(base->resolve(c.reference), c.expected) << c.reference;

  struct Link {
    std::string path;
    std::string expected;
  } links[] = {
      {"/", "https://h.example/"},
      {"/guide/", "https://h.example/guide/"},
      {"/updates/", "https://h.example/updates/"},
      {"/#download", "https://h.example/#download"},
      // Unresolvable: the site host with the path unchanged.
      {"http://[", fmt::format("https://{}http://[", SITE_HOST)},
  };
  for (const Link& l : links) EXPECT_EQ(site_link(*base, l.path), l.expected) << l.path;
}

FetchTimeouts quick() {
  FetchTimeouts t;
  t.head = 300ms;
  t.body_stall = 300ms;
  return t;
}

TEST(FetchDocument, OverHttpAndHttps) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "plain"); });
    RoutedServer server({{"/exact", {200, std::string(100, 'x')}},
                         {"/over", {200, std::string(101, 'x')}},
                         {"/broken", {500, "oops"}},
                         {"/moved", {302, "", {{"Location", "/exact"}}}},
                         {"/to-plain", {302, "", {{"Location", plain.url("/x")}}}},
                         {"/stall", {.stall_head = true}}},
                        tls);
    auto exact = fetch_document(server.url("/exact"), 5s, 100, quick());
    ASSERT_TRUE(exact.has_value()) << exact.error().chain_text();
    EXPECT_EQ(*exact, std::string(100, 'x'));

    auto over = fetch_document(server.url("/over"), 5s, 100, quick());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "response from " + server.url("/over") + " too large");

    auto missing = fetch_document(server.url("/missing"), 5s, 100, quick());
    ASSERT_TRUE(missing.has_value()) << missing.error().chain_text();
    EXPECT_EQ(*missing, std::nullopt);

    auto broken = fetch_document(server.url("/broken"), 5s, 100, quick());
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().status(), 500);
    EXPECT_NE(broken.error().message().find("500"), std::string::npos);

    auto moved = fetch_document(server.url("/moved"), 5s, 100, quick());
    ASSERT_TRUE(moved.has_value()) << moved.error().chain_text();
    EXPECT_EQ(*moved, std::string(100, 'x'));

    auto to_plain = fetch_document(server.url("/to-plain"), 5s, 100, quick());
    EXPECT_EQ(to_plain.has_value(), !tls) << "an https fetch never follows a plain-http hop";
    if (!tls) {
      EXPECT_EQ(to_plain.value_or(std::nullopt), "plain");
    }

    auto stall = fetch_document(server.url("/stall"), 5s, 100, quick());
    ASSERT_FALSE(stall.has_value());
    EXPECT_EQ(stall.error().kind(), ErrorKind::http);
  }
}

TEST(FetchDocument, UnknownAuthorityIsRefused) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "{}"); }, test::unknown_test_pki());
  auto doc = fetch_document(server.url("/x"), 5s, 100, quick());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind(), ErrorKind::http);
  EXPECT_EQ(doc.error().status(), std::nullopt);
}

std::string manifest_json() {
  return fmt::format(R"({{"schema":1,"version":"4.0","date":"2024-06-01","launcher":3,)"
                     R"("platforms":{{"linux":{{"file":"Dunmarrow-Linux.tar.gz","sha256":"{}","size":5}}}}}})",
                     std::string(64, 'c'));
}

TEST(FetchManifest, FromTheBasePath) {
  RoutedServer server({{"/a/b/manifest.json", {200, manifest_json()}}, {"/big/manifest.json", {200, ""}}}, true);
  auto base = validate_base_url(server.url("/a/b/"));
  ASSERT_TRUE(base.has_value()) << base.error().chain_text();
  auto m = fetch_manifest(*base, quick());
  ASSERT_TRUE(m.has_value()) << m.error().chain_text();
  EXPECT_EQ(m->version, "4.0");
  EXPECT_EQ(server.seen(), std::vector<std::string>{"/a/b/manifest.json"});

  auto elsewhere = validate_base_url(server.url("/c/"));
  ASSERT_TRUE(elsewhere.has_value());
  auto missing = fetch_manifest(*elsewhere, quick());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no manifest.json at " + server.url("/c/manifest.json"));
}

// Even when the page behind it reads as a manifest.
TEST(FetchManifest, AnAnswerWithoutARealStatusLineIsNoManifest) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    const std::string body = manifest_json();
    c.write(fmt::format("http/1.1 500 Internal Server Error\r\nContent-Length: {}\r\n\r\n{}", body.size(), body));
  });
  auto base = validate_base_url(server.url("/d/"));
  ASSERT_TRUE(base.has_value());
  auto m = fetch_manifest(*base, quick());
  ASSERT_FALSE(m.has_value()) << "read version " << m->version;
  EXPECT_EQ(m.error().kind(), ErrorKind::http);
  EXPECT_EQ(m.error().message(), "malformed status line from " + server.url("/d/manifest.json"));
}

TEST(FetchManifest, BodyLimitIsTheManifestLimit) {
  std::string exact = manifest_json();
  exact.resize(MANIFEST_LIMIT, ' ');
  RoutedServer server({{"/ok/manifest.json", {200, exact}}, {"/big/manifest.json", {200, exact + " "}}}, false);
  auto ok = validate_base_url(server.url("/ok/"));
  auto big = validate_base_url(server.url("/big/"));
  ASSERT_TRUE(ok.has_value() && big.has_value());
  auto read = fetch_manifest(*ok, quick());
  EXPECT_TRUE(read.has_value()) << read.error().chain_text();
  auto refused = fetch_manifest(*big, quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "response from " + server.url("/big/manifest.json") + " too large");
}

TEST(DownloadClient, LeavesErrorStatusesToTheCaller) {
  RoutedServer server({{"/gone", {410, "gone"}}}, true);
  struct Keep : ResponseHandler {
    long status = 0;
    bool on_head(const ResponseHead& h) override {
      status = h.status;
      return true;
    }
    bool on_body(std::span<const std::byte>) override { return true; }
  } keep;
  auto end = make_download_client(true, quick()).get(server.url("/gone"), {}, keep);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(keep.status, 410);

  RoutedServer plain({{"/file", {200, "bytes"}}}, false);
  EXPECT_TRUE(make_download_client(false, quick()).get(plain.url("/file"), {}, keep).has_value());
  EXPECT_FALSE(make_download_client(true, quick()).get(plain.url("/file"), {}, keep).has_value());
}

}  // namespace
}  // namespace launcher::manifest
