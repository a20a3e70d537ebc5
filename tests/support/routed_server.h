// A loopback server that answers from a table of paths (unknown paths get
// 404) and records every request target it receives, in order.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace launcher::test {

struct Route {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Never answers: the head stays unsent until the server shuts down.
  bool stall_head = false;
};

class RoutedServer {
 public:
  // HTTPS with the trusted test authority when `tls`, else plain HTTP.
  RoutedServer(std::map<std::string, Route> routes, bool tls);

  std::string url(std::string_view path) const { return server_.url(path); }
  // The request targets received so far.
  std::vector<std::string> seen() const;

 private:
  void answer(const HttpRequest& request, HttpConnection& connection);

  const std::map<std::string, Route> routes_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  HttpServer server_;  // last: stopped before the table it reads goes
};

}  // namespace launcher::test
