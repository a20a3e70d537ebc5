// The Windows build's download under Wine (tests/windows/programs/
// download_fetch.cpp): a file from the second of two loopback servers when
// the first refuses or sends damaged bytes, and through the proxy that the
// Windows settings name, written into the Wine prefix's registry as
// Windows' own settings write them. This program runs on Linux; the Windows
// build's test list starts it with the places of its programs:
//   WINE_PROGRAM    wine64
//   DOWNLOAD_FETCH  the downloading program built for Windows
// WINEPREFIX names a prefix of this test's own, since the proxy it sets
// would otherwise reach every other test's requests.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "wine/wine_paths.h"

namespace launcher::wine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kFile = "/downloads/Dunmarrow-Windows.zip";

const std::string& content() {
  static const std::string bytes = [] {
    std::mt19937_64 gen(38);
    std::string out(300'007, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
  }();
  return bytes;
}

// The first byte changed: the same size, another digest.
std::string damaged() {
  std::string bytes = content();
  bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
  return bytes;
}

// Serves `body` as the archive, and 404 for anything else.
test::HttpHandler serving(std::string body) {
  return [body = std::move(body)](const test::HttpRequest& r, test::HttpConnection& c) {
    if (r.path() != kFile) return c.respond(404, "");
    test::respond_with_ranges(r, c, body);
  };
}

std::string base_of(const test::HttpServer& server) { return server.url("/downloads/"); }

// A base URL on a loopback port where nothing listens.
std::string refusing_base() {
  std::uint16_t port = 0;
  {
    test::HttpServer server([](const test::HttpRequest&, test::HttpConnection&) {});
    port = server.port();
  }
  return fmt::format("http://127.0.0.1:{}/downloads/", port);
}

// The little-endian bytes of a DWORD, as a .reg file's hex list.
std::string dword_hex(std::uint32_t value) {
  return fmt::format("{:02x},{:02x},{:02x},{:02x}", value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff,
                     value >> 24);
}

std::string text_hex(std::string_view text) {
  std::string out = dword_hex(static_cast<std::uint32_t>(text.size()));
  for (char c : text) out += fmt::format(",{:02x}", static_cast<unsigned char>(c));
  return out;
}

class WineDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = setting("WINE_PROGRAM");
    fetch_ = setting("DOWNLOAD_FETCH");
    if (HasFailure()) GTEST_SKIP();
  }

  // Writes the current user's proxy settings as Windows' settings page does:
  // the values under Internet Settings and the binary record under its
  // Connections key (magic 0x46, a counter, the flags: 1 direct, 2 a proxy;
  // then the proxy, the bypass list and the script address, each with its
  // length; 4 in the flags: the script's address is used). No automatic
  // detection, so nothing is asked of the network.
  void set_system_proxy(const std::optional<std::string>& server, const std::string& bypass = "",
                        const std::string& script = "") {
    const std::uint32_t flags = (server ? 0x3 : 0x1) | (script.empty() ? 0 : 0x4);
    std::string blob = "46,00,00,00," + dword_hex(0) + "," + dword_hex(flags) + "," + text_hex(server.value_or("")) +
                       "," + text_hex(bypass) + "," + text_hex(script);
    for (int i = 0; i < 32; ++i) blob += ",00";
    const std::string reg = fmt::format(
        "REGEDIT4\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
        "\"ProxyEnable\"=dword:{:08x}\n"
        "\"ProxyServer\"=\"{}\"\n"
        "\"ProxyOverride\"=\"{}\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections]\n"
        "\"DefaultConnectionSettings\"=hex:{}\n",
        server ? 1 : 0, server.value_or(""), bypass, blob);
    const std::filesystem::path file = tmp_ / "proxy.reg";
    test::write_file(file, reg);
    const test::ChildResult imported = test::run_child(wine_, {wine_, "reg", "import", windows_path(file)},
                                                       {.env = environment(), .fd3 = std::nullopt});
    ASSERT_TRUE(imported.exit && imported.exit->code == 0) << imported.out << imported.err;
  }

  // download_fetch for the archive from `bases` in order, into a new partial file.
  test::ChildResult fetch(const std::vector<std::string>& bases, const std::optional<std::filesystem::path>& ca = {},
                          const std::map<std::string, std::optional<std::string>>& env = {}) {
    partial_ = tmp_ / fmt::format("Dunmarrow-Windows.zip.{}.part", runs_++);
    std::vector<std::string> args{wine_,
                                  fetch_,
                                  windows_path(partial_),
                                  sha256_hex(content()),
                                  std::to_string(content().size()),
                                  ca ? windows_path(*ca) : "-"};
    args.insert(args.end(), bases.begin(), bases.end());
    return test::run_child(wine_, args, {.env = environment(env), .fd3 = std::nullopt});
  }

  static std::vector<std::string> environment(std::map<std::string, std::optional<std::string>> changes = {}) {
    // The proxy variables win over the system's settings: none unless a case sets one.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      changes.emplace(name, std::nullopt);
    }
    changes["WINEDEBUG"] = "-all";
    return test::environment_with(changes);
  }

  void expect_downloaded(const test::ChildResult& result) {
    ASSERT_TRUE(result.exit) << "killed at the deadline";
    EXPECT_EQ(result.exit->code, 0) << result.err;
    EXPECT_EQ(result.out, "downloaded\r\n");  // standard output in text mode, as on Windows
    EXPECT_TRUE(test::read_file(partial_) == content()) << "the file differs from the archive";
  }

  std::string wine_;
  std::string fetch_;
  test::TempDir tmp_;
  std::filesystem::path partial_;
  int runs_ = 0;
};

TEST_F(WineDownload, TheSecondServerServesWhatTheFirstCouldNot) {
  set_system_proxy(std::nullopt);
  struct Case {
    const char* what;
    bool refusing;  // or serving damaged bytes
  };
  for (const Case& c : {Case{"the first refuses connections", true}, Case{"the first sends damaged bytes", false}}) {
    SCOPED_TRACE(c.what);
    test::HttpServer bad(serving(damaged()));
    test::HttpServer good(serving(content()));
    const std::string first = c.refusing ? refusing_base() : base_of(bad);
    const test::ChildResult result = fetch({first, base_of(good)});
    expect_downloaded(result);
    EXPECT_THAT(result.err, HasSubstr(fmt::format("Dunmarrow-Windows.zip downloaded from {}", base_of(good))));
    EXPECT_THAT(result.err, HasSubstr(fmt::format("downloading Dunmarrow-Windows.zip from {} instead", base_of(good))));
    EXPECT_EQ(bad.request_count(), c.refusing ? 0u : 1u);
    EXPECT_EQ(good.request_count(), 1u);
  }
}

TEST_F(WineDownload, TheSystemProxyCarriesHttpAndHttps) {
  const test::TestPki pki = test::make_test_pki(tmp_ / "pki");
  test::HttpServer plain(serving(content()));
  test::HttpServer secure(serving(content()), pki);
  test::ConnectProxy proxy;
  // Loopback goes through a proxy only when the bypass list says "<-loopback>".
  set_system_proxy(proxy.host_and_port(), "<-loopback>");

  expect_downloaded(fetch({base_of(plain)}));
  const std::string query = "?sha256=" + sha256_hex(content());
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"GET " + plain.url(std::string(kFile) + query)});

  const test::ChildResult tunnelled = fetch({base_of(secure)}, pki.ca_cert);
  expect_downloaded(tunnelled);
  EXPECT_THAT(tunnelled.err, HasSubstr("goes through the proxy " + proxy.url()));
  EXPECT_EQ(proxy.targets().back(), fmt::format("127.0.0.1:{}", secure.port()));

  // Through the tunnel, Schannel checks the server as without a proxy.
  const test::TestPki other = test::make_test_pki(tmp_ / "other");
  const test::ChildResult refused = fetch({base_of(secure)}, other.ca_cert);
  ASSERT_TRUE(refused.exit);
  EXPECT_EQ(refused.exit->code, 1);
  EXPECT_THAT(refused.err, HasSubstr("schannel"));
  EXPECT_EQ(proxy.targets().size(), 3u);
}

TEST_F(WineDownload, TheBypassListAndTheEnvironmentChooseOtherwise) {
  test::HttpServer server(serving(content()));
  test::ConnectProxy system_proxy;
  struct Case {
    const char* what;
    std::string bypass;
  };
  for (const Case& c : {Case{"loopback is bypassed by default", ""},
                        Case{"the bypass list names the server", "<-loopback>;*.example;127.0.0.1"}}) {
    SCOPED_TRACE(c.what);
    set_system_proxy(system_proxy.host_and_port(), c.bypass);
    expect_downloaded(fetch({base_of(server)}));
    EXPECT_TRUE(system_proxy.targets().empty());
  }

  // A proxy variable wins over the system's settings.
  set_system_proxy(system_proxy.host_and_port(), "<-loopback>");
  test::ConnectProxy variable_proxy;
  expect_downloaded(fetch({base_of(server)}, std::nullopt, {{"http_proxy", variable_proxy.url()}}));
  EXPECT_EQ(variable_proxy.targets().size(), 1u);
  EXPECT_TRUE(system_proxy.targets().empty());
}

// A PAC script, fetched from its address and run by WinHTTP, names the proxy
// for each request, over the manual proxy.
TEST_F(WineDownload, AProxyScriptChoosesTheProxy) {
  test::HttpServer server(serving(content()));
  test::ConnectProxy scripted;
  test::ConnectProxy manual;
  const std::string script =
      fmt::format("function FindProxyForURL(url, host) {{ return \"PROXY {}\"; }}\n", scripted.host_and_port());
  test::HttpServer script_server([&](const test::HttpRequest&, test::HttpConnection& c) {
    c.respond(200, script, {{"Content-Type", "application/x-ns-proxy-autoconfig"}});
  });
  set_system_proxy(manual.host_and_port(), "<-loopback>", script_server.url("/proxy.pac"));
  expect_downloaded(fetch({base_of(server)}));
  EXPECT_EQ(scripted.targets().size(), 1u);
  EXPECT_TRUE(manual.targets().empty());
  EXPECT_GT(script_server.request_count(), 0u);
}

TEST_F(WineDownload, AProxyAskingForCredentialsIsNamed) {
  const test::TestPki pki = test::make_test_pki(tmp_ / "pki");
  test::HttpServer plain(serving(content()));
  test::HttpServer secure(serving(content()), pki);
  test::ConnectProxy proxy(test::ConnectProxy::Mode::asks_for_credentials);
  set_system_proxy(proxy.host_and_port(), "<-loopback>");
  const std::string message = fmt::format(
      "The proxy {} asks for a user name and password (HTTP 407), which the launcher cannot give. Ask whoever runs "
      "your network to let the launcher through, or use a connection without that proxy.",
      proxy.url());
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    const test::ChildResult result = https ? fetch({base_of(secure)}, pki.ca_cert) : fetch({base_of(plain)});
    ASSERT_TRUE(result.exit);
    EXPECT_EQ(result.exit->code, 1);
    EXPECT_THAT(result.err, HasSubstr(message));
    EXPECT_THAT(result.err, Not(HasSubstr("server answered")));
    // The proxy's answer stands for every server and every retry.
    EXPECT_THAT(result.err, Not(HasSubstr("download interrupted")));
  }
  EXPECT_EQ(plain.request_count() + secure.request_count(), 0u);
}

}  // namespace
}  // namespace launcher::wine
