/*
 * Runs HttpClient::get against servers on the loopback address and checks both what the response
 * handler receives and what the call returns. Each test scripts its replies in an HttpServer
 * lambda, starts from the short limits of quick_profile, hands a Collector to get and compares the
 * collected head and body with the returned end or error. Proxy tests steer libcurl through
 * process-wide environment variables held by ProxyEnvironment, and SlowRelay stands between client
 * and server to stretch a TLS handshake. The TLS tests need the test authority to be registered
 * first, which a namespace-scope object does during static initialization.
 */
#include "manifest/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/tcp_relay.h"
#include "support/test_pki.h"

namespace launcher::manifest {
namespace {

using namespace std::chrono_literals;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpServer;

// Collects what the client hands over; can stop after the head or after the
// first body piece.
struct Collector : ResponseHandler {
  // With both flags false the callbacks return true and the whole response is taken; a test sets
  // one of them to make the matching callback return false, which get reports as
  // TransferEnd::stopped.
  bool stop_at_head = false;
  bool stop_at_body = false;
  // A count rather than a flag, so that a redirect's or a proxy's reply handed over next to the
  // server's own shows up as 2, and 0 proves that a failed transfer delivered no head.
  int heads = 0;
  ResponseHead head;
  std::string body;
  bool on_head(const ResponseHead& h) override {
    ++heads;
    // Copied, so that a test can read the head after get has returned, however long the referenced
    // object lives.
    head = h;
    return !stop_at_head;
  }
  bool on_body(std::span<const std::byte> bytes) override {
    // Appending makes the result independent of how the body was split into pieces. It comes
    // before the return value, so the piece at which a test stops the transfer is still kept.
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return !stop_at_body;
  }
};

// Exists for the side effect of its constructor, which names the certificate file of the test
// authority. Servers started with trusted_test_pki pass the certificate check because of it, while
// those of unknown_test_pki still fail.
struct TrustTestAuthority {
  TrustTestAuthority() { set_test_ca_file(test::trusted_test_pki().ca_cert); }
};
const TrustTestAuthority trust_test_authority;

// The limits are graded: 300 ms for a silent server lies well below the 2 s for connecting and the
// 5 s in total, so a server that falls silent runs into the specific limit first. Tests change
// single fields of the returned copy.
HttpProfile quick_profile() {
  HttpProfile p;
  p.total_timeout = 5s;
  p.connect_timeout = 2s;
  // The pauses in the tests are chosen around these 300 ms: 100 ms and 200 ms must pass unnoticed,
  // while 600 ms and 10 s must exceed them.
  p.head_timeout = 300ms;
  p.body_stall_timeout = 300ms;
  return p;
}

TEST(HttpClient, DeliversStatusHeadersAndBodyAndSendsHeaders) {
  // get blocks the test's own thread until the reply is in, so the server's lambda runs on another
  // one; the mutex covers seen on both sides.
  std::mutex m;
  HttpRequest seen;
  HttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    {
      std::lock_guard lock(m);
      seen = r;
    }
    // The range fits the body: bytes 5 to 16 of 17 are 16 - 5 + 1 = 12 bytes, the length of
    // "partial body".
    c.respond(206, "partial body", {{"Content-Range", "bytes 5-16/17"}, {"X-Thing", "a value"}});
  });
  HttpClient client(quick_profile());
  Collector out;
  auto end = client.get(server.url("/files/a.zip"), {{"Range", "bytes=5-"}}, out);
  // ASSERT leaves the test here, because *end below needs a value. The streamed text is evaluated
  // only when the check fails, so error() is not called on a successful result.
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(*end, TransferEnd::completed);
  EXPECT_EQ(out.heads, 1);
  EXPECT_EQ(out.head.status, 206);
  // Header names are looked up without regard to case: sent as "Content-Range", found as
  // "content-range". A header that was not sent gives nullopt rather than an empty string.
  EXPECT_EQ(out.head.header("content-range"), "bytes 5-16/17");
  EXPECT_EQ(out.head.header("X-THING"), "a value");
  EXPECT_EQ(out.head.header("X-Missing"), std::nullopt);
  EXPECT_EQ(out.body, "partial body");
  std::lock_guard lock(m);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/files/a.zip");
  EXPECT_EQ(seen.header("Range"), "bytes=5-");
  EXPECT_EQ(seen.header("User-Agent"), "DunmarrowLauncher/3");
}

// A 204 has no body, so no on_body call can ever accompany the head; the handler must still have
// received exactly one head by the time get returns.
TEST(HttpClient, HeadOfAnEmptyBodyArrivesAtTheEnd) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(204, ""); });
  Collector out;
  // The client is a temporary that is gone after this statement, so the checks rest on out and end
  // alone.
  auto end = HttpClient(quick_profile()).get(server.url(), {}, out);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(out.heads, 1);
  EXPECT_EQ(out.head.status, 204);
  EXPECT_EQ(out.body, "");
}

TEST(HttpClient, FollowsRedirectsAndReportsOnlyTheFinalHead) {
  HttpServer server([](const HttpRequest& r, HttpConnection& c) {
    if (r.target == "/old") {
      // Both replies carry X-Hop with different values, which shows that the headers of the
      // redirect are dropped and not merged into the final head. Its body "moved" must not reach
      // the handler either.
      c.respond(302, "moved", {{"Location", "/new"}, {"X-Hop", "redirect"}});
    } else {
      c.respond(200, "new", {{"X-Hop", "final"}});
    }
  });
  Collector out;
  auto end = HttpClient(quick_profile()).get(server.url("/old"), {}, out);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(out.heads, 1);
  EXPECT_EQ(out.head.status, 200);
  EXPECT_EQ(out.head.header("X-Hop"), "final");
  EXPECT_EQ(out.body, "new");
}

TEST(HttpClient, RedirectLimitIsEnforced) {
  // Each reply redirects again, so the limit alone can end this transfer.
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(302, "", {{"Location", "/again"}}); });
  HttpProfile profile = quick_profile();
  profile.max_redirects = 3;
  Collector out;
  auto end = HttpClient(profile).get(server.url("/start"), {}, out);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind(), ErrorKind::http);
  // The limit counts redirects, not requests: the first request plus three followed redirects make
  // 4.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(HttpClient, ErrorStatusesFailOnlyWhenTheProfileSaysSo) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(503, "busy"); });
  // The same 503 is an error in one setting and an ordinary response in the other. When it fails,
  // the status travels in the error and the handler sees nothing, not even the head.
  for (bool fail_on_error : {true, false}) {
    HttpProfile profile = quick_profile();
    profile.fail_on_error_status = fail_on_error;
    Collector out;
    auto end = HttpClient(profile).get(server.url("/x"), {}, out);
    if (fail_on_error) {
      ASSERT_FALSE(end.has_value());
      EXPECT_EQ(end.error().kind(), ErrorKind::http);
      EXPECT_EQ(end.error().status(), 503);
      EXPECT_NE(end.error().message().find("HTTP 503"), std::string::npos) << end.error().message();
      EXPECT_EQ(out.heads, 0);
    } else {
      ASSERT_TRUE(end.has_value()) << end.error().chain_text();
      EXPECT_EQ(out.head.status, 503);
      EXPECT_EQ(out.body, "busy");
    }
  }
}

// The status is the one libcurl read, which is what its redirects and body
// framing went by; a status line that is not one is refused, whatever libcurl
// made of it.
TEST(HttpClient, StatusComesFromTheLibraryAndMalformedStatusLinesAreRefused) {
  HttpServer server([](const HttpRequest& r, HttpConnection& c) {
    // Two spaces before the code still read as 404, whereas a lower-case protocol name makes the
    // line malformed. The second must fail in both settings, so its refusal does not depend on
    // fail_on_error_status.
    const std::string status_line = r.target == "/spaced" ? "HTTP/1.1  404 Not Found" : "http/1.1 500 Oops";
    // Written raw because the status line itself is under test. The rest is in order:
    // Content-Length 5 matches the five bytes of "error".
    c.write(status_line + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror");
  });
  for (bool fail_on_error : {true, false}) {
    SCOPED_TRACE(fail_on_error ? "error statuses fail" : "error statuses are handed over");
    HttpProfile profile = quick_profile();
    profile.fail_on_error_status = fail_on_error;

    Collector spaced;
    auto end = HttpClient(profile).get(server.url("/spaced"), {}, spaced);
    if (fail_on_error) {
      ASSERT_FALSE(end.has_value());
      EXPECT_EQ(end.error().status(), 404);
    } else {
      ASSERT_TRUE(end.has_value()) << end.error().chain_text();
      EXPECT_EQ(spaced.head.status, 404);
    }

    Collector lower;
    end = HttpClient(profile).get(server.url("/lower"), {}, lower);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind(), ErrorKind::http);
    // The 500 in the refused line is not passed on as a status, since nothing in a malformed line
    // counts.
    EXPECT_EQ(end.error().status(), std::nullopt);
    EXPECT_EQ(end.error().message(), "malformed status line from " + server.url("/lower"));
    EXPECT_EQ(lower.heads, 0);
    EXPECT_EQ(lower.body, "");
  }
}

// Sets the variables that send libcurl through a proxy, as a player's
// environment may, clearing the other proxy variables, and puts them all
// back when it goes.
class ProxyEnvironment {
 public:
  // Shorthand for tests that only tunnel https; it delegates, so saving and clearing work the same
  // as with a full map.
  explicit ProxyEnvironment(const std::string& proxy) : ProxyEnvironment({{"https_proxy", proxy}}) {}
  explicit ProxyEnvironment(const std::map<std::string, std::string>& variables) {
    // All eight names are cleared, not just those about to be set, since a no_proxy or all_proxy
    // left over from the machine would change the route a test expects.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      // The value is copied before the variable is unset, as the pointer from getenv may not
      // outlive that. A variable that was set but empty is saved as an empty string, one that was
      // not set is not saved, so the two stay distinct on restoring.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
      cleared_.emplace_back(name);
    }
    // The names given must be among the eight above: the destructor removes no others, so a
    // different one would leak into later tests.
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    // Unsetting comes first, so a variable that the test introduced disappears; then the saved
    // ones get their old values back.
    for (const std::string& name : cleared_) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A copy would restore the environment a second time, possibly while another test's variables
  // are in force.
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::string> saved_;
  std::vector<std::string> cleared_;
};

// libcurl's reading of the proxy variables, which the launcher relies on
// rather than reading them itself: both cases of each name but HTTP_PROXY
// (which a CGI environment sets from a request's "Proxy:" header), each
// variable for its own scheme, and no_proxy in both cases.
TEST(HttpClient, ProxyVariablesAreReadAsLibcurlReadsThem) {
  HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "plain body"); });
  HttpServer secure([](const HttpRequest&, HttpConnection& c) { c.respond(200, "secure body"); },
                    test::trusted_test_pki());
  struct Case {
    std::map<std::string, std::string> variables;  // "P" stands for the proxy's address
    bool https;
    bool through_proxy;
  };
  // Each row gives the variables, the scheme of the request and whether the proxy must see it.
  // With http_proxy set and an https URL, for instance, the body must arrive although the proxy
  // records no target.
  const Case cases[] = {
      {{{"https_proxy", "P"}}, true, true},
      {{{"HTTPS_PROXY", "P"}}, true, true},
      {{{"http_proxy", "P"}}, false, true},
      {{{"HTTP_PROXY", "P"}}, false, false},
      {{{"http_proxy", "P"}}, true, false},
      {{{"https_proxy", "P"}}, false, false},
      {{{"all_proxy", "P"}}, false, true},
      {{{"ALL_PROXY", "P"}}, true, true},
      {{{"https_proxy", "P"}, {"no_proxy", "127.0.0.1"}}, true, false},
      {{{"http_proxy", "P"}, {"NO_PROXY", "localhost,127.0.0.1"}}, false, false},
      {{{"all_proxy", "P"}, {"no_proxy", "*"}}, true, false},
      {{{"all_proxy", "P"}, {"no_proxy", "example.com"}}, true, true},
  };
  HttpProfile profile = quick_profile();
  for (const Case& c : cases) {
    // A fresh proxy for each row starts with an empty target list. Its address is known only now,
    // which is why "P" is replaced in a copy of the row.
    test::ConnectProxy proxy;
    std::map<std::string, std::string> variables = c.variables;
    for (auto& [name, value] : variables) {
      if (value == "P") value = proxy.url();
    }
    SCOPED_TRACE(::testing::PrintToString(variables) + (c.https ? " https" : " http"));
    // Declared after the proxy and so destroyed before it: the variables are restored while the
    // address they name is still served.
    ProxyEnvironment environment(variables);
    const std::string url = c.https ? secure.url("/doc") : plain.url("/doc");
    Collector out;
    auto end = HttpClient(profile).get(url, {}, out);
    ASSERT_TRUE(end.has_value()) << end.error().chain_text();
    EXPECT_EQ(out.body, c.https ? "secure body" : "plain body");
    std::vector<std::string> expected;
    if (c.through_proxy) {
      const std::string port = std::to_string(c.https ? secure.port() : plain.port());
      // For https the proxy sees only the host and port of the tunnel; for plain http it gets the
      // method and the full URL.
      expected.push_back(c.https ? "127.0.0.1:" + port : "GET " + url);
    }
    // Comparing the complete list also covers the direct routes, where the expected list is empty.
    EXPECT_EQ(proxy.targets(), expected);
  }
}

// Through the tunnel the server's certificate is checked as without a proxy.
TEST(HttpClient, ThroughAProxyAnUnknownAuthorityIsRefused) {
  HttpServer unknown_ca([](const HttpRequest&, HttpConnection& c) { c.respond(200, "untrusted"); },
                        test::unknown_test_pki());
  test::ConnectProxy proxy;
  ProxyEnvironment environment(proxy.url());
  Collector out;
  auto end = HttpClient(quick_profile()).get(unknown_ca.url("/a"), {}, out);
  ASSERT_FALSE(end.has_value());
  EXPECT_NE(end.error().message().find("certificate"), std::string::npos) << end.error().message();
  EXPECT_EQ(out.body, "");
  // The recorded target shows that the tunnel was asked for, so the refusal came from the
  // handshake with the server behind it and not from failing to reach the proxy.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(unknown_ca.port())});
}

// A proxy that wants a user name and password is named in plain words, for
// a tunnel and for a plain request alike, whether or not the profile turns
// error statuses into failures.
TEST(HttpClient, AProxyAskingForCredentialsIsNamed) {
  HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "plain body"); });
  HttpServer secure([](const HttpRequest&, HttpConnection& c) { c.respond(200, "secure body"); },
                    test::trusted_test_pki());
  for (bool https : {true, false}) {
    for (bool fail_on_error : {true, false}) {
      SCOPED_TRACE(
          fmt::format("{}, error statuses {}", https ? "https" : "http", fail_on_error ? "fail" : "handed over"));
      test::ConnectProxy proxy(test::ConnectProxy::Mode::asks_for_credentials);
      // The variable must match the scheme of the request, because libcurl reads each one for its
      // own scheme; the wrong one would send the request straight to the server.
      ProxyEnvironment environment({{https ? "https_proxy" : "http_proxy", proxy.url()}});
      HttpProfile profile = quick_profile();
      profile.fail_on_error_status = fail_on_error;
      Collector out;
      auto end = HttpClient(profile).get(https ? secure.url("/a") : plain.url("/a"), {}, out);
      ASSERT_FALSE(end.has_value());
      EXPECT_EQ(end.error().kind(), ErrorKind::http);
      // Unlike a server's 503, a proxy's 407 is an error even when error statuses are handed over,
      // because it is not the answer of the server that was asked.
      EXPECT_EQ(end.error().status(), 407);
      EXPECT_EQ(end.error().message(),
                fmt::format("The proxy {} asks for a user name and password (HTTP 407), which the launcher cannot "
                            "give. Ask whoever runs your network to let the launcher through, or use a connection "
                            "without that proxy.",
                            proxy.url()));
      EXPECT_EQ(out.heads, 0);
      // One target means that the client gave up after the first refusal and did not try again.
      EXPECT_EQ(proxy.targets().size(), 1u);
    }
  }
}

// The proxy's "200 Connection established" is not the server's response: it
// must neither stand in for the server's status nor end the wait for its head.
TEST(HttpClient, BehindAProxyOnlyTheServersHeadCounts) {
  HttpServer server(
      [](const HttpRequest& r, HttpConnection& c) {
        if (r.target == "/silent") {
          // The tunnel is open by then but the server stays silent far beyond the 300 ms head
          // limit, so taking the proxy's reply for the head would end the wait wrongly.
          c.sleep_for(10s);
        } else if (r.target == "/missing") {
          c.respond(404, "no");
        } else {
          c.respond(200, "through the tunnel");
        }
      },
      test::trusted_test_pki());
  test::ConnectProxy proxy;
  ProxyEnvironment environment(proxy.url());
  HttpProfile profile = quick_profile();
  profile.https_only = true;

  Collector ok;
  auto end = HttpClient(profile).get(server.url("/file"), {}, ok);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(ok.heads, 1);
  EXPECT_EQ(ok.head.status, 200);
  // The length of "through the tunnel" is 18, so this header can only stem from the server's
  // reply.
  EXPECT_EQ(ok.head.header("Content-Length"), "18");
  EXPECT_EQ(ok.body, "through the tunnel");

  Collector missing;
  end = HttpClient(profile).get(server.url("/missing"), {}, missing);
  ASSERT_FALSE(end.has_value());
  // The profile leaves fail_on_error_status as it is, so this also relies on error statuses
  // failing by default.
  EXPECT_EQ(end.error().status(), 404);

  Collector silent;
  end = HttpClient(profile).get(server.url("/silent"), {}, silent);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().message(), fmt::format("no response headers from {} within 300 ms", server.url("/silent")));
  EXPECT_EQ(silent.heads, 0);

  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  // Each get uses a new client and therefore opens its own tunnel, which puts the same target in
  // the list three times.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target, target}));
}

TEST(HttpClient, HttpsWithTheTrustedAuthorityWorks) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "secure"); }, test::trusted_test_pki());
  HttpProfile profile = quick_profile();
  profile.https_only = true;
  for (const std::string& url : {server.url("/a"), "https://localhost:" + std::to_string(server.port()) + "/a"}) {
    Collector out;
    auto end = HttpClient(profile).get(url, {}, out);
    ASSERT_TRUE(end.has_value()) << url << ": " << end.error().chain_text();
    EXPECT_EQ(out.body, "secure");
  }
}

TEST(HttpClient, RefusedTransfers) {
  HttpServer unknown_ca([](const HttpRequest&, HttpConnection& c) { c.respond(200, "untrusted"); },
                        test::unknown_test_pki());
  HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "plain"); });
  // Its lambda refers to plain, which is declared earlier and therefore outlives this server.
  HttpServer to_plain(
      [&](const HttpRequest&, HttpConnection& c) {
        c.respond(302, "", {{"Location", plain.url("/x")}});
      },
      test::trusted_test_pki());
  struct Case {
    std::string name;
    std::string url;
    std::string expected;  // in libcurl's wording
  } cases[] = {
      {"certificate from an unknown authority", unknown_ca.url("/a"), "certificate"},
      {"redirect from https to http", to_plain.url("/a"), "\"http\""},
      {"plain http request", plain.url("/a"), "\"http\""},
  };
  HttpProfile profile = quick_profile();
  profile.https_only = true;
  for (const Case& c : cases) {
    Collector out;
    auto end = HttpClient(profile).get(c.url, {}, out);
    ASSERT_FALSE(end.has_value()) << c.name;
    EXPECT_EQ(end.error().kind(), ErrorKind::http) << c.name;
    EXPECT_NE(end.error().message().find(c.expected), std::string::npos) << c.name << ": " << end.error().message();
    // No status is reported, not even for the redirect case, where a 302 did arrive before the
    // transfer was refused.
    EXPECT_EQ(end.error().status(), std::nullopt) << c.name;
    EXPECT_EQ(out.heads, 0) << c.name;
    EXPECT_EQ(out.body, "") << c.name;
  }
  // Neither the direct request nor the redirect may reach the plain server: https_only has to act
  // before a request is sent, not on the reply.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, StallsHitTheShortenedTimeouts) {
  HttpServer server([](const HttpRequest& r, HttpConnection& c) {
    if (r.target == "/head") {
      c.sleep_for(10s);
    } else {
      // The head announces 100 bytes, of which 11 follow before the silence. The wait for the head
      // is over by then, so the body stall limit is the one that must strike.
      c.respond_head(200, 100);
      c.write("first piece");
      c.sleep_for(10s);
    }
  });
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {{"/head", "no response headers"}, {"/body", "stalled"}};
  for (const Case& c : cases) {
    Collector out;
    auto end = HttpClient(quick_profile()).get(server.url(c.path), {}, out);
    ASSERT_FALSE(end.has_value()) << c.path;
    EXPECT_EQ(end.error().kind(), ErrorKind::http);
    EXPECT_NE(end.error().message().find(c.expected), std::string::npos) << end.error().message();
  }
}

// Accepts one connection on 127.0.0.1 and, after a pause, relays it both ways
// to another local port: a TLS handshake through it waits out the pause.
class SlowRelay {
 public:
  SlowRelay(std::uint16_t target_port, std::chrono::milliseconds pause) {
    std::tie(listener_, port_) = test::listen_on_loopback();
    // Started in the constructor's body, once the listener is in place, because run uses it. If
    // listening failed there is no thread, hence the joinable test in the destructor.
    if (listener_ >= 0) thread_ = std::thread([this, target_port, pause] { run(target_port, pause); });
  }
  ~SlowRelay() {
    // The order matters: stop_ lets the thread leave its loops, join waits for it, and only then
    // is the listener closed, as run may still be using that descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run(std::uint16_t target_port, std::chrono::milliseconds pause) {
    // Waits in short slices, so that stop_ is noticed even when no client ever connects.
    while (!stop_ && !test::wait_readable(listener_, 20)) {
    }
    if (stop_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // The kernel has already completed the TCP connection, so during this pause the client is
    // connected but its TLS greeting goes unanswered. That places the delay in the handshake
    // rather than in the TCP connect.
    std::this_thread::sleep_for(pause);
    const int server = test::connect_to_loopback(target_port);
    if (server >= 0) {
      test::relay(client, server, stop_);
      ::close(server);
    }
    ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor's thread writes it while the relay thread reads it.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(HttpClient, WaitForTheHeadStartsOnceConnected) {
  // A TLS handshake that takes longer than the head time-out but less than
  // the connect time-out must not count against the wait for the head.
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "ok"); }, test::trusted_test_pki());
  // The handshake is held up for 600 ms. With 2 s to connect the request succeeds, although 600 ms
  // is twice the head limit; with 150 ms it must fail as a connection problem.
  struct Case {
    std::chrono::milliseconds connect_timeout;
    bool ok;
  } cases[] = {{2s, true}, {150ms, false}};
  for (const Case& c : cases) {
    // Made anew for each case, since a relay serves a single connection.
    SlowRelay relay(server.port(), 600ms);
    HttpProfile profile = quick_profile();
    profile.connect_timeout = c.connect_timeout;
    Collector out;
    auto end = HttpClient(profile).get(fmt::format("https://127.0.0.1:{}/x", relay.port()), {}, out);
    // The check can fail either way round, so the text calls error() only when there is one.
    ASSERT_EQ(end.has_value(), c.ok) << c.connect_timeout.count()
                                     << " ms: " << (end ? std::string("completed") : end.error().chain_text());
    if (c.ok) {
      EXPECT_EQ(out.head.status, 200);
      EXPECT_EQ(out.body, "ok");
    } else {
      EXPECT_EQ(end.error().kind(), ErrorKind::http);
      EXPECT_EQ(end.error().message().find("no response headers"), std::string::npos) << end.error().message();
    }
  }
}

TEST(HttpClient, BodyPiecesKeepASlowTransferAlive) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.respond_head(200, 6);
    // Six pieces 100 ms apart take about half a second, longer than the 300 ms stall limit, yet no
    // gap reaches it. The transfer completes only if each piece restarts that clock.
    for (char ch : std::string("abcdef")) {
      c.write(std::string(1, ch));
      c.sleep_for(100ms);
    }
  });
  Collector out;
  auto end = HttpClient(quick_profile()).get(server.url(), {}, out);
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(out.body, "abcdef");
}

TEST(HttpClient, HandlerReturningFalseStopsTheTransfer) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.respond_head(200, 1 << 20);
    c.write("first");
    // The pause keeps "first" a piece of its own, so the body kept after stopping is exactly that;
    // it stays below the 300 ms stall limit.
    c.sleep_for(200ms);
    c.write(std::string(1 << 20, 'x'));
  });
  for (bool at_head : {true, false}) {
    Collector out;
    out.stop_at_head = at_head;
    out.stop_at_body = !at_head;
    auto end = HttpClient(quick_profile()).get(server.url(), {}, out);
    ASSERT_TRUE(end.has_value()) << end.error().chain_text();
    // Stopping at the handler's wish is a successful result with its own value, not an error.
    EXPECT_EQ(*end, TransferEnd::stopped);
    EXPECT_EQ(out.heads, 1);
    EXPECT_EQ(out.body, at_head ? "" : "first");
  }
}

}  // namespace
}  // namespace launcher::manifest
