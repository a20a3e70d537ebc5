// HTTPS on the Windows build under Wine: its curl and Schannel fetch from a
// loopback TLS server through the launcher's small-document client
// (tests/windows/programs/https_fetch.cpp), trusting only the test's own
// certificate authority. The certificate chains carry Windows' revocation
// verdicts, which Wine leaves out (programs/windows_chain_revocation.cpp):
// the status of a certificate that names no revocation list, or one that
// cannot be fetched, is unknown. This program runs on Linux; the Windows build's test
// list starts it with the places of its programs:
//   WINE_PROGRAM  wine64
//   HTTPS_FETCH   the fetching program built for Windows
// WINEPREFIX names the Wine prefix the Windows build keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "wine/wine_paths.h"

namespace launcher::wine {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view BODY = "served over TLS";

class WineHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = setting("WINE_PROGRAM");
    fetch_ = setting("HTTPS_FETCH");
    if (HasFailure()) GTEST_SKIP();
  }

  // The fetching program's result for `url`, trusting `ca_cert` alone.
  test::ChildResult fetch(const std::string& url, const std::filesystem::path& ca_cert) const {
    return test::run_child(wine_, {wine_, fetch_, url, windows_path(ca_cert)},
                           {.env = test::environment_with({{"WINEDEBUG", "-all"}}), .fd3 = std::nullopt});
  }

  std::string wine_;
  std::string fetch_;
  test::TempDir tmp_;
};

void serve_body(const test::HttpRequest&, test::HttpConnection& connection) { connection.respond(200, BODY); }

// A server certificate that names a revocation list. One that cannot be
// fetched is what TLS-inspecting antivirus and proxies issue: Schannel cannot
// learn the certificate's status, and a launcher that demanded one would fail
// every request on such a machine. A list that names the certificate still
// refuses it.
// The body when the server is trusted; otherwise exit 1, nothing written and
// `refusal` in the error.
void expect_fetched(const test::ChildResult& result, bool trusted, std::string_view refusal) {
  ASSERT_TRUE(result.exit) << "killed at the deadline";
  if (trusted) {
    EXPECT_EQ(result.exit->code, 0) << result.err;
    EXPECT_EQ(result.out, BODY);
  } else {
    EXPECT_EQ(result.exit->code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(std::string(refusal))) << result.err;
  }
}

TEST_F(WineHttps, RevocationIsCheckedOnlyAsFarAsItCanBe) {
  struct Case {
    const char* what;
    std::optional<bool> server_revoked;  // none: the list's server answers 404
    bool trusted;
  };
  const Case cases[] = {
      {"the list cannot be fetched", std::nullopt, true},
      {"the list names no certificate", false, true},
      {"the list names the server's certificate", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A list server and an authority of the case's own, and a list address
    // no earlier run used: Wine keeps the lists it fetched by their address,
    // and a port comes round again.
    std::mutex mutex;
    std::optional<std::string> list;  // guarded by mutex
    int list_requests = 0;            // guarded by mutex
    test::HttpServer list_server([&](const test::HttpRequest&, test::HttpConnection& connection) {
      std::optional<std::string> served;
      {
        std::lock_guard lock(mutex);
        ++list_requests;
        served = list;
      }
      if (served) return connection.respond(200, *served, {{"Content-Type", "application/pkix-crl"}});
      connection.respond(404, "");
    });
    const std::string name = "pki-" + std::to_string(n++);
    const std::string list_path = "/" + tmp_.path().filename().string() + "/" + name + ".crl";
    const test::TestPki pki = test::make_test_pki(tmp_ / name, list_server.url(list_path));
    if (c.server_revoked) {
      std::lock_guard lock(mutex);
      list = test::make_revocation_list(pki, *c.server_revoked);
    }
    test::HttpServer server(serve_body, pki);

    const test::ChildResult result = fetch(server.url("/doc"), pki.ca_cert);
    expect_fetched(result, c.trusted, "revoked");
    std::lock_guard lock(mutex);
    EXPECT_GT(list_requests, 0) << "the revocation status was never asked for";
  }
}

TEST_F(WineHttps, TrustsOnlyTheGivenAuthority) {
  struct Case {
    const char* what;
    bool trusted;
  };
  const test::TestPki pki = test::make_test_pki(tmp_ / "server");
  const test::TestPki other = test::make_test_pki(tmp_ / "other");
  test::HttpServer server(serve_body, pki);
  for (const Case& c : {Case{"the server's authority", true}, Case{"another authority", false}}) {
    SCOPED_TRACE(c.what);
    const test::ChildResult result = fetch(server.url("/doc"), c.trusted ? pki.ca_cert : other.ca_cert);
    expect_fetched(result, c.trusted, "schannel");
  }
}

}  // namespace
}  // namespace launcher::wine
