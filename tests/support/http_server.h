// A real HTTP/1.1 (optionally HTTPS) server on 127.0.0.1 for tests. Each
// request is handed to the test's handler with the raw connection, so a test
// can answer normally or misbehave on purpose: wrong headers, too many bytes,
// a dropped connection, a stall. One connection per request (no keep-alive);
// the server closes it when the handler returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, e.g. "/downloads/Dunmarrow-Linux.tar.gz?sha256=…"
  // The target without its query: what a static server looks a file up by.
  std::string path() const { return target.substr(0, target.find('?')); }
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Writes raw bytes; false once the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
  // A complete response with Content-Length and "Connection: close".
  void respond(int status, std::string_view body, const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Only the status line and headers (with the given Content-Length when set).
  void respond_head(int status, std::optional<std::uint64_t> content_length,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Sleeps, returning early (false) when the server is shutting down.
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

// The offset a "Range: bytes=N-" header asks for; 0 without one.
std::uint64_t range_start(const HttpRequest& request);
// Answers with `body` as a correct server does: 200 from the start, 206 with
// its Content-Range from the requested offset, 416 past the end.
void respond_with_ranges(const HttpRequest& request, HttpConnection& connection, std::string_view body);

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, generated into a folder for one test run. With a revocation list
// address, the server certificate names it as its CRL distribution point.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path ca_key;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
TestPki make_test_pki(const std::filesystem::path& folder,
                      const std::optional<std::string>& revocation_list_url = std::nullopt);
// The authority's revocation list (DER), current for a day, listing the
// server certificate as revoked or nothing.
std::string make_revocation_list(const TestPki& pki, bool server_revoked);

class HttpServer {
 public:
  // Listens on 127.0.0.1 on a free port; TLS when `pki` is given.
  explicit HttpServer(HttpHandler handler, std::optional<TestPki> pki = std::nullopt);
  ~HttpServer();  // stops accepting, wakes sleeping handlers, joins every thread
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "/") const;
  // Requests received so far.
  std::size_t request_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::test
