// The launcher's HTTP client: one GET at a time over libcurl, with TLS
// certificate and host verification always on.
//
// Two profiles use it: the small-document profile (manifest, patch notes,
// player count; error statuses are failures) and the download profile
// (archives and launcher files; the caller inspects the status itself).
// A client is cheap; small fetches build a fresh one each time so nothing is
// shared between them. Not thread-safe: one client per thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "manifest/rate_limit.h"

namespace launcher::manifest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpProfile {
  std::chrono::milliseconds total_timeout{8000};
  std::chrono::milliseconds connect_timeout{5000};
  // Longest wait for the response status line and headers once connected.
  std::chrono::milliseconds head_timeout{10000};
  // Longest wait between two pieces of the body.
  std::chrono::milliseconds body_stall_timeout{30000};
  int max_redirects = 10;
  // Refuse every plain-http hop, redirects included.
  bool https_only = false;
  // Turn 4xx and 5xx answers into failures carrying the status.
  bool fail_on_error_status = true;
  // Largest piece read from the connection at once (and handed to on_body);
  // 0 keeps the library's default. Downloads use 256 KiB.
  std::size_t receive_buffer = 0;
  // The cap the body is received under, shared with every transfer that
  // names the same limit; none: as fast as it comes. While the cap holds a
  // transfer back, the stall time-out waits too.
  RateLimit* rate_limit = nullptr;
};

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final response, after redirects; names as sent
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Receives one response. Either callback may return false to stop the
// transfer early; `get` then reports `stopped`.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual bool on_head(const ResponseHead& head) = 0;
  virtual bool on_body(std::span<const std::byte> bytes) = 0;
  // Polled at least every 50 ms while the transfer waits on the network
  // (connecting, for the head, between body pieces); true stops the transfer
  // as if a callback had returned false. Lets a cancel take effect during a
  // stall instead of after the stall time-out.
  virtual bool stop_requested() const { return false; }
};

enum class TransferEnd { completed, stopped };

class HttpClient {
 public:
  explicit HttpClient(HttpProfile profile);

  // Sends a GET for `url` with `headers` added (User-Agent is always
  // "DunmarrowLauncher/{LAUNCHER_VERSION}"). Transport failures (name
  // resolution, connection, TLS, time-outs, protocol) are Error::http with the
  // client's description; with fail_on_error_status, an answer of 400 or more
  // is Error::http_status.
  Result<TransferEnd> get(std::string_view url, const Headers& headers, ResponseHandler& handler) const;

  const HttpProfile& profile() const { return profile_; }

 private:
  HttpProfile profile_;
};

// Test-only: a certificate authority file that every client trusts instead of
// the system store. Production code never calls it; verification stays on
// either way.
void set_test_ca_file(std::filesystem::path ca_file);

}  // namespace launcher::manifest
