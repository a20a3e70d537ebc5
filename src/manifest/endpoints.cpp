/*
 * Turns a base address into the URLs of the manifest, its signature and the release archives, and
 * fetches the small documents among them. A base is checked and normalised once by
 * validate_base_url; later steps resolve references against that stored text. fetch_manifest then
 * downloads the manifest, has its signature checked when keys are given, and only afterwards
 * parses it. Documents go through fetch_document, which holds them in memory under a size limit,
 * while make_download_client sets up a client for archives with its own timeout and rate limit.
 */
#include "manifest/endpoints.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "core/build_config.h"

namespace launcher::manifest {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string handed out by curl_url_get, which must be released with curl_free. A null pointer
// is fine there, so a failed call needs no special case.
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

// A part that is absent and a part libcurl cannot give both come back as nullopt. The text is
// copied out before CurlString frees it.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  CurlString s;
  if (curl_url_get(url, part, &s.p, flags) != CURLUE_OK || s.p == nullptr) return std::nullopt;
  return std::string(s.p);
}

// Works on A to Z alone, whatever the locale, so bytes of a UTF-8 sequence pass through unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The URL Standard ignores leading and trailing C0 controls and spaces.
std::string_view strip_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Text without a scheme is an error here, because libcurl is not told to guess or default one.
Result<UrlHandle> parse(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory parsing a URL");
  // Any scheme parses; the scheme rule below gives the meaningful refusal.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

// The settings both client profiles share; the caller sets what differs.
HttpProfile base_profile(std::chrono::milliseconds total_timeout, const FetchTimeouts& t) {
  HttpProfile p;
  // A total timeout set by the caller wins over the one the profile would use.
  p.total_timeout = t.total.value_or(total_timeout);
  p.connect_timeout = t.connect;
  p.head_timeout = t.head;
  p.body_stall_timeout = t.body_stall;
  p.max_redirects = 10;
  return p;
}

HttpProfile document_profile(std::string_view url, std::chrono::milliseconds timeout, const FetchTimeouts& t) {
  HttpProfile p = base_profile(timeout, t);
  // Six characters cover "https:", so "HTTPS:" matches after lowering and "http:/" does not. A
  // shorter URL is no problem, as substr stops at its end. A plain HTTP loopback base therefore
  // gets the flag off.
  p.https_only = ascii_lower(std::string(url.substr(0, 6))) == "https:";
  // fetch_document relies on this: a 404 has to arrive as an error carrying its status for it to
  // be told apart from a document.
  p.fail_on_error_status = true;
  return p;
}

// Keeps at most limit + 1 bytes: one byte past the limit is enough to know
// the answer is too large, and the rest is never read.
class LimitedBody final : public ResponseHandler {
 public:
  // The stop check is kept by reference, so it must outlive this object. An empty one never asks
  // to stop.
  LimitedBody(std::size_t limit, const StopCheck& stop) : limit_(limit), stop_(stop) {}
  bool stop_requested() const override { return stop_ && stop_(); }
  bool on_head(const ResponseHead&) override { return true; }
  bool on_body(std::span<const std::byte> bytes) override {
    // Cannot wrap, since body_ never grows past limit_ + 1. With a limit of 10 and 8 bytes held, a
    // 5-byte chunk has room for 3; the body becomes 11 bytes and the transfer is refused. A body
    // of exactly 10 is accepted.
    const std::size_t room = limit_ + 1 - body_.size();
    const std::size_t take = std::min(room, bytes.size());
    body_.append(reinterpret_cast<const char*>(bytes.data()), take);
    return body_.size() <= limit_;
  }
  bool too_large() const { return body_.size() > limit_; }
  std::string take() { return std::move(body_); }

 private:
  std::size_t limit_;
  const StopCheck& stop_;
  std::string body_;
};

}  // namespace

// Exact comparison, so host_ must already be lower-case. IPv6 is matched in the bracketed form
// libcurl returns.
bool BaseUrl::is_loopback() const { return host_ == "localhost" || host_ == "127.0.0.1" || host_ == "[::1]"; }

// Setting a relative URL on a handle that already holds one makes libcurl resolve it. Against a
// base path of /a/, "manifest.json" gives /a/manifest.json and "/x" gives /x. Each call parses
// text_ anew, so the base itself is not altered.
Result<std::string> BaseUrl::resolve(std::string_view reference) const {
  auto url = parse(text_);
  if (!url) return fail(url.error());
  const std::string ref(reference);
  const CURLUcode rc = curl_url_set(url->get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return fail(
        Error(fmt::format("cannot resolve {} against {}", reference, text_)).with_cause(Error(curl_url_strerror(rc))));
  auto full = get_part(url->get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!full) return fail(fmt::format("cannot resolve {} against {}", reference, text_));
  return *full;
}

// The hash in the query gives a replaced archive a different URL even under the same file name;
// lowering it keeps one URL per hash.
Result<std::string> artifact_url(const BaseUrl& base, const Artifact& artifact) {
  auto url = base.resolve(artifact.file);
  if (!url) return fail(url.error());
  return *url + "?sha256=" + ascii_lower(artifact.sha256);
}

// On success the base has a lower-case scheme and host, is HTTPS or loopback HTTP, and ends in a
// slash. Without that slash, resolving would replace the last path segment instead of adding to
// it.
Result<BaseUrl> validate_base_url(std::string_view raw) {
  const std::string text(strip_controls(raw));
  auto url = parse(text);
  if (!url) return fail(url.error());

  BaseUrl base;
  base.scheme_ = ascii_lower(get_part(url->get(), CURLUPART_SCHEME).value_or(""));
  if (auto host = get_part(url->get(), CURLUPART_HOST)) {
    // Domains compare without case; store the lower-case form so the
    // serialised URL and the loopback check agree.
    base.host_ = ascii_lower(*host);
    // The handle is updated too, because text_ is serialised from it below.
    if (base.host_ != *host && curl_url_set(url->get(), CURLUPART_HOST, base.host_.c_str(), 0) != CURLUE_OK) {
      return fail(fmt::format("invalid host in {}", text));
    }
  }

  if (!(base.scheme_ == "https" || (base.scheme_ == "http" && base.is_loopback()))) {
    return fail("downloads require HTTPS (HTTP allowed only on loopback for tests)");
  }

  // libcurl drops an empty "?" or "#" when it parses, so the raw text decides
  // whether one was given; neither can appear anywhere else in a URL.
  base.path_ = get_part(url->get(), CURLUPART_PATH).value_or("");
  // A bare host passes, as libcurl reports its path as "/".
  if (base.path_.empty() || base.path_.back() != '/' || text.find_first_of("?#") != std::string::npos) {
    return fail("base URL must end with / and have no query or fragment");
  }

  auto full = get_part(url->get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!full) return fail(fmt::format("cannot serialise {}", text));
  base.text_ = std::move(*full);
  return base;
}

// The fallback joins host and path directly, so the path needs its leading slash.
std::string site_link(const BaseUrl& base, std::string_view path) {
  auto link = base.resolve(path);
  if (link) return std::move(*link);
  return fmt::format("https://{}{}", SITE_HOST, path);
}

// An empty optional means the server answered 404; other failures, an oversized body and a stop
// are errors.
Result<std::optional<std::string>> fetch_document(std::string_view url, std::chrono::milliseconds timeout,
                                                  std::size_t limit, const FetchTimeouts& timeouts,
                                                  const StopCheck& stop) {
  // A fresh client per request: no connection is shared between fetches.
  HttpClient client(document_profile(url, timeout, timeouts));
  LimitedBody body(limit, stop);
  auto end = client.get(url, {}, body);
  if (!end) {
    if (end.error().status() == 404) return std::optional<std::string>();
    return fail(end.error());
  }
  // Tested before the stopped end, so an oversized body is not reported as a cancel.
  if (body.too_large()) return fail(fmt::format("response from {} too large", url));
  if (*end == TransferEnd::stopped) return fail(Error::cancelled());
  return std::optional<std::string>(body.take());
}

namespace {

// The signature is checked before the manifest is read, so the JSON reader
// only ever sees bytes a release key holder published.
Status check_signature(const BaseUrl& base, std::string_view manifest, const FetchTimeouts& timeouts,
                       std::span<const PublicKey> keys) {
  auto url = base.resolve("manifest.json.sig");
  if (!url) return fail(url.error());
  auto signature = fetch_document(*url, MANIFEST_TIMEOUT, SIGNATURE_LIMIT, timeouts);
  if (!signature) return fail(signature.error());
  // A 404 is no error to fetch_document, but here it must refuse the manifest.
  if (!*signature) return fail("manifest signature is missing");
  return verify_manifest_signature(manifest, **signature, keys);
}

}  // namespace

Result<Manifest> fetch_manifest(const BaseUrl& base, const FetchTimeouts& timeouts,
                                std::span<const PublicKey> trusted_keys) {
  auto url = base.resolve("manifest.json");
  if (!url) return fail(url.error());
  auto document = fetch_document(*url, MANIFEST_TIMEOUT, MANIFEST_LIMIT, timeouts);
  if (!document) return fail(document.error());
  if (!*document) return fail(fmt::format("no manifest.json at {}", *url));
  // Without keys the signature is not fetched and the manifest is parsed as it came.
  if (!trusted_keys.empty()) {
    Status signed_by_us = check_signature(base, **document, timeouts, trusted_keys);
    if (!signed_by_us) return fail(signed_by_us.error());
  }
  return read_manifest(**document);
}

HttpClient make_download_client(bool https_only, const FetchTimeouts& timeouts) {
  HttpProfile p = base_profile(DOWNLOAD_TIMEOUT, timeouts);
  p.https_only = https_only;
  p.fail_on_error_status = false;
  p.receive_buffer = 262144;
  // The profile holds only a pointer, so the limiter has to outlive the client.
  p.rate_limit = &download_rate_limit();
  return HttpClient(p);
}

}  // namespace launcher::manifest
