/*
 * Checks how a base URL is accepted and turned into addresses, and how documents, manifests and
 * signatures are fetched, using local HTTP and HTTPS servers. validate_base_url yields the base
 * that the address helpers and fetch_manifest work from. fetch_manifest gets manifest.json below
 * that base and, when given trusted keys, the signature beside it. The last test works one level
 * lower, on the download client, which hands error statuses to its handler.
 */
#include "manifest/endpoints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "manifest/release_signing.h"
#include "support/http_server.h"
#include "support/routed_server.h"
#include "support/test_pki.h"

namespace launcher::manifest {
namespace {

using namespace std::chrono_literals;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpServer;
using test::Route;
using test::RoutedServer;

// Compared in full with the error message, so the wording here has to follow validate_base_url.
const std::string NEEDS_HTTPS = "downloads require HTTPS (HTTP allowed only on loopback for tests)";
const std::string NEEDS_SLASH = "base URL must end with / and have no query or fragment";

// Registers the test authority in its constructor, so defining one object is enough. Without it
// the HTTPS fetches below would fail on the server's certificate.
struct TrustTestAuthority {
  TrustTestAuthority() { set_test_ca_file(test::trusted_test_pki().ca_cert); }
};
// Built during static initialisation, before main runs the tests, so no test has to do this itself
// or depend on another having run.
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
  // 99999 is above the highest port, 65535. The parser's wording is left open: there must be a
  // message, and it must not be one of the two rule messages.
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
  // A relative reference replaces what follows the last slash of the base, which is why that slash
  // is demanded: "news.json" on /a/b/ gives /a/b/news.json, but on /a/b it would give
  // /a/news.json. A leading slash starts again at the host, and a full URL replaces everything.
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

  // Site pages start at the root of the host, so the /a/b/ of the download folder must not show up
  // in them.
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

TEST(BaseUrl, ReleaseFilesAreAskedForWithTheirDigest) {
  auto base = validate_base_url("https://h.example/a/b/");
  ASSERT_TRUE(base.has_value());
  const std::string digest(64, 'a');
  // The manifest may give the digest in either case; the address is one.
  const Artifact upper{"Dunmarrow-Linux.tar.gz", std::string(64, 'A'), 10};
  const Artifact lower{"dunmarrow-launcher-v4", digest, 10};
  // The digest is lower-cased for the address. The file check is stricter: verify_version reports
  // an upper-case digest in files.json as a change.
  EXPECT_EQ(artifact_url(*base, upper), "https://h.example/a/b/Dunmarrow-Linux.tar.gz?sha256=" + digest);
  EXPECT_EQ(artifact_url(*base, lower), "https://h.example/a/b/dunmarrow-launcher-v4?sha256=" + digest);
}

// Cuts the wait for a response head and for a stalled body to 300 ms and leaves the other timeouts
// at their defaults. The stall case ends quickly this way, but the local servers have to answer
// within that time too.
FetchTimeouts quick() {
  FetchTimeouts t;
  t.head = 300ms;
  t.body_stall = 300ms;
  return t;
}

TEST(FetchDocument, OverHttpAndHttps) {
  // The expectations are the same for both schemes except for the redirect to plain HTTP.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // Speaks plain HTTP in both rounds, as the target of that redirect. It is created first
    // because its URL goes into the routes.
    HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "plain"); });
    // The fetches allow 100 bytes, so /exact sits right at the limit and /over is one byte past
    // it.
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

    // A 404 counts as a successful fetch of nothing: the result has a value, and that value is an
    // empty optional. A caller has to check both layers before reading the text.
    auto missing = fetch_document(server.url("/missing"), 5s, 100, quick());
    ASSERT_TRUE(missing.has_value()) << missing.error().chain_text();
    EXPECT_EQ(*missing, std::nullopt);

    // A 500, unlike the 404, is an error, and the status stays readable on it.
    auto broken = fetch_document(server.url("/broken"), 5s, 100, quick());
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().status(), 500);
    EXPECT_NE(broken.error().message().find("500"), std::string::npos);

    // The Location here is a bare path, so it has to be resolved against the server's address
    // before it is followed.
    auto moved = fetch_document(server.url("/moved"), 5s, 100, quick());
    ASSERT_TRUE(moved.has_value()) << moved.error().chain_text();
    EXPECT_EQ(*moved, std::string(100, 'x'));

    auto to_plain = fetch_document(server.url("/to-plain"), 5s, 100, quick());
    EXPECT_EQ(to_plain.has_value(), !tls) << "an https fetch never follows a plain-http hop";
    if (!tls) {
      // value_or turns a failed result into an empty one, so a failure shows up as a mismatch
      // instead of a bad dereference.
      EXPECT_EQ(to_plain.value_or(std::nullopt), "plain");
    }

    // The server holds back the response head, so the 300 ms head timeout has to end the wait.
    auto stall = fetch_document(server.url("/stall"), 5s, 100, quick());
    ASSERT_FALSE(stall.has_value());
    EXPECT_EQ(stall.error().kind(), ErrorKind::http);
  }
}

TEST(FetchDocument, UnknownAuthorityIsRefused) {
  // The last argument makes this server speak TLS with a certificate from an authority that was
  // not registered above.
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "{}"); }, test::unknown_test_pki());
  auto doc = fetch_document(server.url("/x"), 5s, 100, quick());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind(), ErrorKind::http);
  // The handshake fails before an HTTP response exists, so there is no status to report.
  EXPECT_EQ(doc.error().status(), std::nullopt);
}

// Doubled braces stand for single ones in a fmt string, and the lone {} takes the 64-digit digest.
// The text is the same on each call, and the signature test signs these exact bytes.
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
  // No keys are passed, so the manifest is the single request and no signature is asked for.
  EXPECT_EQ(server.seen(), std::vector<std::string>{"/a/b/manifest.json"});

  auto elsewhere = validate_base_url(server.url("/c/"));
  ASSERT_TRUE(elsewhere.has_value());
  auto missing = fetch_manifest(*elsewhere, quick());
  ASSERT_FALSE(missing.has_value());
  // fetch_document returns an empty optional for a 404; fetch_manifest turns that into an error
  // that names the address.
  EXPECT_EQ(missing.error().message(), "no manifest.json at " + server.url("/c/manifest.json"));
}

// Even when the page behind it reads as a manifest.
TEST(FetchManifest, AnAnswerWithoutARealStatusLineIsNoManifest) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    const std::string body = manifest_json();
    // write sends the bytes as they are, where respond would form a proper head. The protocol name
    // is case-sensitive in HTTP, so "http/1.1" doesn't begin a status line. Length and body are
    // both in order, so a lenient reader could take the manifest.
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
  // JSON allows white space at the end, so the padded manifest is still readable at exactly
  // MANIFEST_LIMIT bytes. The one space added for /big/ puts it over.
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

TEST(FetchManifest, SignatureBesideTheManifest) {
  // The keys are made anew in each run, so no expectation may rest on a fixed signature.
  Result<SigningKey> first = SigningKey::generate();
  Result<SigningKey> second = SigningKey::generate();
  ASSERT_TRUE(first.has_value() && second.has_value());
  const std::string manifest = manifest_json();
  // The bytes are an argument so that a case can sign something other than what it serves. EXPECT
  // is used because ASSERT returns without a value and can't stand in a lambda that returns a
  // string.
  auto sign = [&](const SigningKey& key, std::string_view bytes) {
    Result<std::string> text = key.sign(bytes);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  };
  const std::string valid = sign(*first, manifest);
  // A signature file is 128 hexadecimal digits, which is 64 bytes, and one line feed. The cases
  // below cut and extend those digits, so the form is made sure of first.
  ASSERT_EQ(valid.size(), 129u);
  ASSERT_EQ(valid.back(), '\n');
  const std::string digits = valid.substr(0, 128);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<PublicKey> only_first{first->public_key()};
  const std::vector<PublicKey> both{first->public_key(), second->public_key()};

  const std::string MISSING = "manifest signature is missing";
  const std::string MALFORMED = "manifest signature is malformed";
  const std::string NO_MATCH = "manifest signature does not match";
  struct Case {
    std::string name;
    std::optional<Route> signature;  // none: 404
    std::vector<PublicKey> keys;
    // Looked up as a part of the chain text, so "503" is enough. The three signature messages must
    // also equal the top message exactly.
    std::string error;                                   // empty when the manifest is taken
    std::optional<std::string> manifest = std::nullopt;  // another manifest body
  };
  // One line feed after the digits is accepted; two, or a carriage return, are not. The limit
  // cases work out as 128 + SIGNATURE_LIMIT - 127 = SIGNATURE_LIMIT + 1 bytes, one too many, and
  // 128 + SIGNATURE_LIMIT - 128 = SIGNATURE_LIMIT, which is read and then refused for its form.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, only_first, MISSING},
      {"empty", Route{200, ""}, only_first, MALFORMED},
      {"127 digits", Route{200, digits.substr(0, 127)}, only_first, MALFORMED},
      {"129 digits", Route{200, digits + "0"}, only_first, MALFORMED},
      {"not hexadecimal", Route{200, digits.substr(0, 127) + "g"}, only_first, MALFORMED},
      {"two line feeds", Route{200, digits + "\n\n"}, only_first, MALFORMED},
      {"carriage return", Route{200, digits + "\r\n"}, only_first, MALFORMED},
      {"of other bytes", Route{200, sign(*first, manifest + " ")}, only_first, NO_MATCH},
      {"by a key not trusted", Route{200, sign(*second, manifest)}, only_first, NO_MATCH},
      {"valid with a line feed", Route{200, valid}, only_first, ""},
      {"valid without a line feed", Route{200, digits}, only_first, ""},
      {"valid in upper case", Route{200, upper}, only_first, ""},
      {"by the second of two trusted keys", Route{200, sign(*second, manifest)}, both, ""},
      {"by the first of two trusted keys", Route{200, valid}, both, ""},
      {"over the limit", Route{200, digits + std::string(SIGNATURE_LIMIT - 127, '\n')}, only_first, "too large"},
      {"at the limit but malformed", Route{200, digits + std::string(SIGNATURE_LIMIT - 128, '\n')}, only_first,
       MALFORMED},
      {"server error", Route{503, "busy"}, only_first, "503"},
      // The signature is judged before the manifest is read...
      {"unsigned and unreadable", std::nullopt, only_first, MISSING, "{\"schema\":"},
      // ...and a signed manifest is still read and checked.
      {"signed and unreadable", Route{200, sign(*first, "{\"schema\":")}, only_first, "invalid manifest JSON",
       "{\"schema\":"},
      // Without trusted keys no signature is asked for, whatever lies beside the manifest.
      {"no keys", Route{200, "not a signature"}, {}, ""},
  };

  // Each case gets a folder of its own, so one server can serve them all and the path tells which
  // case a request belongs to.
  std::map<std::string, Route> routes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = "/case" + std::to_string(i) + "/";
    routes[folder + "manifest.json"] = Route{200, cases[i].manifest.value_or(manifest)};
    if (cases[i].signature) routes[folder + "manifest.json.sig"] = *cases[i].signature;
  }
  RoutedServer server(std::move(routes), true);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string folder = "/case" + std::to_string(i) + "/";
    auto base = validate_base_url(server.url(folder));
    ASSERT_TRUE(base.has_value()) << base.error().chain_text();
    // The server's record grows over all cases; this marks where the present one starts.
    const std::size_t before = server.seen().size();
    Result<Manifest> m = fetch_manifest(*base, quick(), c.keys);
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << m.error().chain_text();
      EXPECT_EQ(m->version, "4.0");
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_NE(m.error().chain_text().find(c.error), std::string::npos) << m.error().chain_text();
      if (c.error == MISSING || c.error == MALFORMED || c.error == NO_MATCH) {
        EXPECT_EQ(m.error().message(), c.error);
      }
    }
    // Kept in one local vector so that both iterators below belong to the same object.
    const std::vector<std::string> seen = server.seen();
    const std::vector<std::string> asked(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
    // The manifest is asked for first and the signature second, even where the manifest turns out
    // unreadable, because its text isn't parsed until the signature has been judged.
    std::vector<std::string> expected{folder + "manifest.json"};
    if (!c.keys.empty()) expected.push_back(folder + "manifest.json.sig");
    EXPECT_EQ(asked, expected);
  }
}

TEST(DownloadClient, LeavesErrorStatusesToTheCaller) {
  RoutedServer server({{"/gone", {410, "gone"}}}, true);
  // Notes the status and drops the body. Both callbacks return true so that the transfer runs to
  // its end.
  struct Keep : ResponseHandler {
    long status = 0;
    bool on_head(const ResponseHead& h) override {
      status = h.status;
      return true;
    }
    bool on_body(std::span<const std::byte>) override { return true; }
  } keep;
  // fetch_document makes an error of a 500, but here a complete response is a success whatever its
  // status, and the handler learns of the 410 in on_head.
  auto end = make_download_client(true, quick()).get(server.url("/gone"), {}, keep);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(keep.status, 410);

  RoutedServer plain({{"/file", {200, "bytes"}}}, false);
  EXPECT_TRUE(make_download_client(false, quick()).get(plain.url("/file"), {}, keep).has_value());
  // The first argument demands HTTPS: the same plain address is fetched with false and refused
  // with true.
  EXPECT_FALSE(make_download_client(true, quick()).get(plain.url("/file"), {}, keep).has_value());
}

}  // namespace
}  // namespace launcher::manifest
