// The download server: the base URL every server address is resolved against,
// the small-document fetch (manifest, patch notes, player count) and the
// download client profile. Each fetch builds its own client, so concurrent
// fetches on different threads share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "manifest/http_client.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"

namespace launcher::manifest {

// An absolute http(s) URL that passed `validate_base_url`: path ending in "/",
// no query, no fragment. Held as its serialised text; immutable.
class BaseUrl {
 public:
  // The serialised URL, e.g. "https://dunmarrow.example/downloads/".
  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // As serialised: lower-case domain, dotted IPv4, bracketed compressed IPv6.
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  bool is_https() const { return scheme_ == "https"; }
  bool is_loopback() const;

  // Standard reference resolution: "manifest.json" lands beside the base
  // path, "/status" at the site root, an absolute URL replaces the base.
  Result<std::string> resolve(std::string_view reference) const;

 private:
  friend Result<BaseUrl> validate_base_url(std::string_view text);

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string path_;
};

Result<BaseUrl> validate_base_url(std::string_view text);

// Where a release file is downloaded from: its name resolved against the base,
// with the expected digest as the query ("…/Dunmarrow-Linux.tar.gz?sha256=…",
// lower case). The file names stay the same from one release to the next, so
// a cache keyed by URL would otherwise go on serving last release's file under
// the new manifest, and every digest check would fail until it expired. A
// static server ignores the query.
Result<std::string> artifact_url(const BaseUrl& base, const Artifact& artifact);

// The site path (like "/guide/") resolved against the base URL; when that
// fails, "https://" + SITE_HOST + the path unchanged.
std::string site_link(const BaseUrl& base, std::string_view path);

// Time limits that stay the same across documents; tests shorten them.
struct FetchTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds head{10000};
  std::chrono::milliseconds body_stall{30000};
  // Replaces every call's whole-call time-out when set.
  std::optional<std::chrono::milliseconds> total;
};

inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{8};
inline constexpr std::size_t MANIFEST_LIMIT = 65536;
inline constexpr std::chrono::seconds NEWS_TIMEOUT{8};
inline constexpr std::size_t NEWS_LIMIT = NEWS_MAX_BYTES;
inline constexpr std::chrono::seconds SERVER_STATUS_TIMEOUT{6};
inline constexpr std::size_t SERVER_STATUS_LIMIT = 4096;
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{1800};

// Asked while a request waits on the network; true abandons the request.
using StopCheck = std::function<bool()>;

// One GET with the small-document profile. The body (at most `limit` bytes),
// none for HTTP 404, or an error: the client's own for transport failures and
// other error statuses, "response from {url} too large" past the limit, a
// cancellation once `stop` says so.
Result<std::optional<std::string>> fetch_document(std::string_view url, std::chrono::milliseconds timeout,
                                                  std::size_t limit, const FetchTimeouts& timeouts = {},
                                                  const StopCheck& stop = {});

// manifest.json beside the base path, read and checked; 404 is
// "no manifest.json at {url}". With trusted keys (by default the build's),
// manifest.json.sig is fetched beside it the same way and must hold a
// signature of the manifest by one of them before the manifest is read; a 404
// for it is "manifest signature is missing". Without keys no signature is
// asked for.
Result<Manifest> fetch_manifest(const BaseUrl& base, const FetchTimeouts& timeouts = {},
                                std::span<const PublicKey> trusted_keys = build_release_keys());

// The download profile: 30-minute calls, error statuses left to the caller,
// the body received under download_rate_limit().
// Pass true exactly when the base URL is https.
HttpClient make_download_client(bool https_only, const FetchTimeouts& timeouts = {});

}  // namespace launcher::manifest
