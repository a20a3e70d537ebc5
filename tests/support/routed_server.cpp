/*
 * Looks each request's path up in a table fixed at construction and sends the route found there.
 * Handlers read the table without a lock because it never changes; only the list of seen targets
 * needs the mutex.
 */
#include "support/routed_server.h"

#include <chrono>
#include <optional>

#include "support/test_pki.h"

namespace launcher::test {

RoutedServer::RoutedServer(std::map<std::string, Route> routes, bool tls)
    : routes_(std::move(routes)),
      server_([this](const HttpRequest& r, HttpConnection& c) { answer(r, c); },
              tls ? std::optional(trusted_test_pki()) : std::nullopt) {}

std::vector<std::string> RoutedServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void RoutedServer::answer(const HttpRequest& request, HttpConnection& connection) {
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(request.target);
  }
  auto it = routes_.find(request.path());
  if (it == routes_.end()) return connection.respond(404, "not here");
  const Route& route = it->second;
  if (route.stall_head) {
    // Far past any client time-out; shutting the server down cuts it short.
    connection.sleep_for(std::chrono::seconds(10));
    // Returns with nothing written, so the client gets no status line even after the sleep ends.
    return;
  }
  connection.respond(route.status, route.body, route.headers);
}

}  // namespace launcher::test
