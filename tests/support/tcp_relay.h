// Plain TCP pieces on 127.0.0.1 for tests that sit between the client and a
// test server: a relay loop, and an HTTP proxy that tunnels CONNECT.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace launcher::test {

// A listening socket on 127.0.0.1 with a free port, and the port; -1 and 0
// on failure (the test is failed too).
std::pair<int, std::uint16_t> listen_on_loopback();
// A socket connected to 127.0.0.1:port, or -1.
int connect_to_loopback(std::uint16_t port);
// Waits up to `timeout_ms` for `fd` to become readable.
bool wait_readable(int fd, int timeout_ms);
// Copies bytes both ways between two connected sockets until either side
// closes or `stop` turns true.
void relay(int a, int b, const std::atomic<bool>& stop);

// An HTTP proxy on 127.0.0.1: a CONNECT to a 127.0.0.1 port is answered
// "200 Connection established" and tunnelled, a GET for an http://127.0.0.1
// address is passed on to that port in origin form; anything else gets 405.
// One that asks for credentials answers every request with 407.
class ConnectProxy {
 public:
  enum class Mode { open, asks_for_credentials };
  explicit ConnectProxy(Mode mode = Mode::open);
  ~ConnectProxy();  // stops accepting, ends every tunnel, joins every thread
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // "host:port" for a proxy setting that takes no scheme.
  std::string host_and_port() const;
  // What was asked of the proxy so far: a CONNECT's target ("127.0.0.1:4433")
  // or a passed-on request's method and address ("GET http://127.0.0.1:80/a").
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::test
