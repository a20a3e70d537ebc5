// Which proxy a request goes through, and the rules of Windows' proxy
// settings (kept here, apart from the calls that read them, so they are the
// same code on both systems and tested on both).
//
// Linux: nothing is chosen here. libcurl reads https_proxy, HTTPS_PROXY,
// http_proxy (never HTTP_PROXY, which a web server's CGI environment may
// set from a request header), all_proxy, ALL_PROXY, no_proxy and NO_PROXY
// itself, by its own rules; HTTPS goes through the proxy by CONNECT with the
// same certificate checks as without one.
// Windows: those variables too, whenever any of them is set; otherwise the
// current user's proxy settings (proxy_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher::manifest {

// The proxy the system's settings give for a request to `url`:
// "http://host:port", "" for a direct connection, or none when libcurl's
// reading of the environment variables decides (always on Linux).
std::optional<std::string> system_proxy_for(std::string_view url);

// Whether any of the variables libcurl reads for proxies is set and not empty.
bool proxy_variables_set();
// The proxy the variables give for a request with `scheme` ("http" or
// "https"), in libcurl's order, leaving no_proxy aside: for naming it in
// messages.
std::optional<std::string> environment_proxy(std::string_view scheme);

// The proxy Windows' settings name for a request to scheme://host: `list` as
// the settings hold it ("host:8080", or per scheme "http=h:80;https=h:443",
// SOCKS entries passed over, since this launcher speaks HTTP to proxies
// only) and `bypass` ("<local>;*.corp.example;10.*"). Loopback addresses go
// direct unless the bypass list holds "<-loopback>", as in Windows' own
// handling. "" for a direct connection, otherwise "http://host:port" (or the
// entry's own scheme when it has one).
std::string pick_proxy(std::string_view list, std::string_view bypass, std::string_view scheme, std::string_view host);
// Whether `bypass` keeps a request to `host` away from the proxy.
bool bypasses_proxy(std::string_view bypass, std::string_view host);
// Whether `host` (as in a URL, an IPv6 address in brackets) is this computer.
bool is_loopback_host(std::string_view host);

// A URL's scheme (lower case) and host (lower case, an IPv6 address kept
// in its brackets, without port or user); empty parts when it has none.
struct UrlOrigin {
  std::string scheme;
  std::string host;
};
UrlOrigin url_origin(std::string_view url);

// The plain-words failure of a request a proxy refused with 407: it wants a
// user name and password, which the launcher has no way to give. It carries
// the status 407, so no other server is tried (the proxy stands before all
// of them) and the download does not retry.
Error proxy_wants_credentials(const std::optional<std::string>& proxy);

}  // namespace launcher::manifest
