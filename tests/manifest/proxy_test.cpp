// The rules of Windows' proxy settings, the same code on both systems: which
// entry of the proxy list a request takes, what the bypass list keeps away
// from the proxy, and a URL's scheme and host.
#include "manifest/proxy.h"

#include <gtest/gtest.h>

namespace launcher::manifest {
namespace {

TEST(ProxyRules, ThePickedProxyFollowsTheListAndTheBypass) {
  struct Case {
    std::string list;
    std::string bypass;
    std::string scheme;
    std::string host;
    std::string proxy;  // "": direct
  };
  const Case cases[] = {
      {"proxy.corp:8080", "", "https", "dl.example", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "", "http", "dl.example", "http://proxy.corp:8080"},
      {"http=web:80;https=tls:443", "", "https", "dl.example", "http://tls:443"},
      {"http=web:80;https=tls:443", "", "http", "dl.example", "http://web:80"},
      {"HTTPS=tls:443 any:3128", "", "https", "dl.example", "http://tls:443"},
      {"http=web:80;any:3128", "", "https", "dl.example", "http://any:3128"},
      {"http=web:80", "", "https", "dl.example", ""},
      {"socks=s:1080", "", "https", "dl.example", ""},
      {"https://secure-proxy:443", "", "https", "dl.example", "https://secure-proxy:443"},
      {"", "", "https", "dl.example", ""},
      // The bypass list: names with wildcards, <local> for names without a dot.
      {"p:1", "*.example", "https", "dl.example", ""},
      {"p:1", "*.EXAMPLE", "https", "dl.example", ""},
      {"p:1", "*.example", "https", "example", "http://p:1"},
      {"p:1", "dl.example;other", "https", "dl.example", ""},
      {"p:1", "other, dl.*", "https", "dl.example", ""},
      {"p:1", "http://dl.example", "https", "dl.example", ""},
      {"p:1", "10.*", "http", "10.1.2.3", ""},
      {"p:1", "10.*", "http", "110.1.2.3", "http://p:1"},
      {"p:1", "<local>", "http", "fileserver", ""},
      {"p:1", "<local>", "http", "dl.example", "http://p:1"},
      {"p:1", "<local>", "http", "10.1.2.3", "http://p:1"},
      // Loopback goes direct unless the list says "<-loopback>".
      {"p:1", "", "http", "127.0.0.1", ""},
      {"p:1", "", "http", "localhost", ""},
      {"p:1", "", "http", "[::1]", ""},
      {"p:1", "<-loopback>", "http", "127.0.0.1", "http://p:1"},
      {"p:1", "<-loopback>;127.0.0.1", "http", "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " | " + c.bypass + " | " + c.scheme + "://" + c.host);
    EXPECT_EQ(pick_proxy(c.list, c.bypass, c.scheme, c.host), c.proxy);
  }
}

TEST(ProxyRules, UrlOriginIsTheSchemeAndTheBareHost) {
  struct Case {
    std::string url;
    std::string scheme;
    std::string host;
  };
  const Case cases[] = {
      {"https://DL.Example/downloads/a?b", "https", "dl.example"},
      {"http://127.0.0.1:8080/x", "http", "127.0.0.1"},
      {"http://user:pw@host:1/x", "http", "host"},
      {"https://[::1]:4433/", "https", "[::1]"},
      {"HTTP://h", "http", "h"},
      {"no scheme", "", ""},
  };
  for (const Case& c : cases) {
    const UrlOrigin origin = url_origin(c.url);
    EXPECT_EQ(origin.scheme, c.scheme) << c.url;
    EXPECT_EQ(origin.host, c.host) << c.url;
  }
}

}  // namespace
}  // namespace launcher::manifest
