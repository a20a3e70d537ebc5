// A loopback download server whose contents a test changes while it runs:
// documents by path (unknown paths get 404), files served with byte ranges,
// and a hold that stops a file's body at a chosen byte until released, to
// leave a client in the middle of a download. Documents are found by path, the
// query ignored, as a static server does. It records every request target
// (query included) and, per path, the Range header each request carried.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.h"

namespace launcher::test {

class ReleaseServer {
 public:
  ReleaseServer();

  // "http://127.0.0.1:PORT/downloads/"
  std::string base_url() const { return server_.url("/downloads/"); }
  std::string url(std::string_view path) const { return server_.url(path); }

  // Serves `body` with `status` at `path` ("/downloads/manifest.json", "/status").
  // A 200 answer honours "Range: bytes=N-" and "Range: bytes=N-M" with a 206.
  void put(const std::string& path, std::string body, int status = 200);
  void remove(const std::string& path);

  // Answers requests for `path` with the bytes before `at` and then waits,
  // the connection open, until release_hold or the server's end. A request
  // that starts at or after `at` is answered in full, except with `at` 0,
  // which holds every answer before its first byte.
  void hold(const std::string& path, std::uint64_t at);
  void release_hold();

  std::vector<std::string> seen() const;
  // The requests for `path`, whatever their query.
  std::size_t count(const std::string& path) const;
  // The Range header of each request for `path`, in order (none when absent).
  std::vector<std::optional<std::string>> ranges(const std::string& path) const;

 private:
  struct Document {
    int status = 200;
    std::string body;
  };
  void answer(const HttpRequest& request, HttpConnection& connection);

  mutable std::mutex mutex_;
  std::map<std::string, Document> documents_;
  std::optional<std::pair<std::string, std::uint64_t>> hold_;
  std::vector<std::string> seen_;
  std::map<std::string, std::vector<std::optional<std::string>>> ranges_;
  HttpServer server_;  // last: stopped before the members it reads go
};

}  // namespace launcher::test
