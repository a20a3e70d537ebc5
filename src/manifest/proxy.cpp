/*
 * Works out which proxy a request would use, by string handling alone: from a Windows-style proxy
 * list and bypass list, or from the environment. url_origin cuts a URL down to the lower-case
 * scheme and host that pick_proxy compares with. pick_proxy first asks bypasses_proxy and reads
 * the proxy list only for a host that isn't exempt. The splitting helper hands out views into the
 * caller's list, so the chosen entry is copied into a string before it is returned.
 */
#include "manifest/proxy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace launcher::manifest {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// An empty variable counts as unset, so a blank https_proxy lets the search go on to the next
// name. The value is copied because a later change to the environment may overwrite what getenv
// points to.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The entries of a Windows list, separated by semicolons, commas or white space.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  constexpr std::string_view kSeparators = "; ,\t\r\n";
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t start = list.find_first_not_of(kSeparators, at);
    if (start == std::string_view::npos) break;
    // The last entry has no separator after it, so the search gives npos; the minimum turns that
    // into the end of the list.
    const std::size_t end = std::min(list.find_first_of(kSeparators, start), list.size());
    out.push_back(list.substr(start, end - start));
    at = end;
  }
  return out;
}

// `pattern` with `*` for any run of characters, without regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Keeps only the latest star and the text position to retry from. With "*.corp" against
  // "a.b.corp", the first dot matches but "b" is not "c", so the star swallows one more character
  // at a time until ".corp" lines up at position 3.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Looks at the shape only: an opening bracket, or nothing but digits and dots. Number ranges are
// not checked.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

bool proxy_variables_set() {
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (variable(name)) return true;
  }
  return false;
}

// The scheme is compared exactly, so it must come in lower case. A scheme other than these two
// goes straight to the all_proxy pair.
std::optional<std::string> environment_proxy(std::string_view scheme) {
  if (scheme == "https") {
    if (auto v = variable("https_proxy")) return v;
    if (auto v = variable("HTTPS_PROXY")) return v;
  } else if (scheme == "http") {
    if (auto v = variable("http_proxy")) return v;
  }
  if (auto v = variable("all_proxy")) return v;
  return variable("ALL_PROXY");
}

UrlOrigin url_origin(std::string_view url) {
  UrlOrigin origin;
  const std::size_t colon_slashes = url.find("://");
  if (colon_slashes == std::string_view::npos) return origin;
  origin.scheme = lower_text(url.substr(0, colon_slashes));
  std::string_view authority = url.substr(colon_slashes + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" ends the user part, so a password that holds an "@" itself is cut off whole.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    // Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty.
    authority = authority.substr(0, authority.find(']') + 1);
  } else {
    authority = authority.substr(0, authority.find(':'));
  }
  origin.host = lower_text(authority);
  return origin;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host == "[::1]" ||
         (host.starts_with("127.") && is_ip_address(host));
}

// Expects a lower-case host as url_origin gives it, since the loopback test is case-sensitive even
// though the wildcard match is not.
bool bypasses_proxy(std::string_view bypass, std::string_view host) {
  bool loopback_through_proxy = false;
  for (std::string_view entry : entries(bypass)) {
    if (entry == "<-loopback>") {
      loopback_through_proxy = true;
      continue;
    }
    if (entry == "<local>") {
      // A name without dots is local, but "[::1]" has none either, hence the address test.
      if (host.find('.') == std::string_view::npos && !is_ip_address(host)) return true;
      continue;
    }
    // An entry may carry a scheme ("http://*.example"); the host is what counts.
    if (const std::size_t scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
      entry.remove_prefix(scheme_end + 3);
    }
    if (wildcard_match(entry, host)) return true;
  }
  // Decided after the loop, so the place of "<-loopback>" in the list doesn't matter, and an entry
  // that names the host outright still wins over it.
  return is_loopback_host(host) && !loopback_through_proxy;
}

std::string pick_proxy(std::string_view list, std::string_view bypass, std::string_view scheme, std::string_view host) {
  if (bypasses_proxy(bypass, host)) return "";
  std::optional<std::string_view> for_scheme;
  std::optional<std::string_view> for_any;
  for (std::string_view entry : entries(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!for_any) for_any = entry;
    } else if (lower_text(entry.substr(0, equals)) == scheme && !for_scheme) {
      for_scheme = entry.substr(equals + 1);
    }
  }
  const std::optional<std::string_view> chosen = for_scheme ? for_scheme : for_any;
  // An entry such as "https=" was chosen but names nothing, so the request goes direct rather than
  // to the bare entry.
  if (!chosen || chosen->empty()) return "";
  if (chosen->find("://") != std::string_view::npos) return std::string(*chosen);
  return "http://" + std::string(*chosen);
}

Error proxy_wants_credentials(const std::optional<std::string>& proxy) {
  const std::string name = proxy && !proxy->empty() ? fmt::format("The proxy {}", *proxy) : std::string("The proxy");
  return Error::http_status(
      407, fmt::format("{} asks for a user name and password (HTTP 407), which the launcher cannot give. "
                       "Ask whoever runs your network to let the launcher through, or use a connection "
                       "without that proxy.",
                       name));
}

}  // namespace launcher::manifest
