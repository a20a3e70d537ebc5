/*
 * Provides loopback socket helpers and an HTTP proxy that connects to nothing but 127.0.0.1. One
 * thread accepts clients and gives each a thread of its own, which reads the request head, records
 * its target, connects to the named port and copies bytes both ways. Waits for incoming data are
 * cut into 20 ms polls so that the threads notice the stop flag. The destructor sets that flag and
 * joins the acceptor before the client threads.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

namespace launcher::test {

std::pair<int, std::uint16_t> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left 0 in addr, so bind picks a free one and getsockname writes it back into addr.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "listening socket: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(addr.sin_port)};
}

int connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also counts as readable, so the read or accept that follows is what
  // reports it. A time-out or a failed poll gives false.
  return ::poll(&p, 1, timeout_ms) > 0;
}

void relay(int a, int b, const std::atomic<bool>& stop) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  bool open = true;
  while (open && !stop) {
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // The end of either side, an error or a short write ends both directions. Closing the
      // descriptors is left to the caller.
      open = n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
    }
  }
}

namespace {

// The port of "127.0.0.1:PORT", or 0.
std::uint16_t loopback_port(std::string_view authority) {
  constexpr std::string_view kLoopback = "127.0.0.1:";
  if (!authority.starts_with(kLoopback)) return 0;
  const std::string_view digits = authority.substr(kLoopback.size());
  std::uint16_t port = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() ? port : 0;
}

bool write_text(int fd, std::string_view text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

struct ConnectProxy::Impl {
  Mode mode = Mode::open;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::list<std::thread> tunnels;    // guarded by mutex
  std::vector<std::string> targets;  // guarded by mutex

  void accept_loop() {
    while (!stop) {
      if (!wait_readable(listener, 20)) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  // Reads the request head; tunnels a CONNECT to 127.0.0.1 or passes a GET on, and relays.
  void serve(int client) {
    std::string head;
    char c = 0;
    // Read a byte at a time so that nothing after the blank line is consumed; a body or early
    // tunnel data stays in the socket for relay.
    while (!stop && !head.ends_with("\r\n\r\n") && head.size() < 8192) {
      if (!wait_readable(client, 20)) continue;
      if (::read(client, &c, 1) != 1) return;
      head.push_back(c);
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1" or "GET http://127.0.0.1:PORT/path HTTP/1.1"
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line(head.data(), line_end == std::string::npos ? head.size() : line_end);
    const std::size_t first_space = line.find(' ');
    const std::size_t second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) return;
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const bool tunnel = method == "CONNECT";
    {
      std::lock_guard lock(mutex);
      targets.emplace_back(tunnel ? std::string(target) : std::string(method) + " " + std::string(target));
    }
    if (mode == Mode::asks_for_credentials) {
      (void)write_text(client,
                       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    constexpr std::string_view kHttp = "http://";
    std::string_view authority = target;
    std::string_view path = "/";
    if (!tunnel) {
      authority = target.starts_with(kHttp) ? target.substr(kHttp.size()) : std::string_view();
      if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
        path = authority.substr(slash);
        authority = authority.substr(0, slash);
      }
    }
    const std::uint16_t port = loopback_port(authority);
    const int server = port != 0 ? connect_to_loopback(port) : -1;
    if (server < 0) {
      (void)write_text(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (tunnel) {
      if (write_text(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, server, stop);
    } else {
      // The same request in origin form, the rest of its head as it came.
      const std::string forwarded = std::string(method) + " " + std::string(path) + head.substr(second_space);
      // The head was rebuilt from " HTTP/1.1" on, since second_space is the same index in line and
      // in head; a body, if there is one, follows through relay.
      if (write_text(server, forwarded)) relay(client, server, stop);
    }
    ::close(server);
  }
};

ConnectProxy::ConnectProxy(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  std::tie(impl_->listener, impl_->port) = listen_on_loopback();
  // Started last, as the thread reads mode and listener without a lock. If listening failed there
  // is no thread, and port stays 0.
  if (impl_->listener >= 0) impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->stop = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // With the acceptor gone nothing adds to the list, so it is walked without the mutex. Holding it
  // here could deadlock with a tunnel thread about to record its target.
  for (std::thread& t : impl_->tunnels) t.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string ConnectProxy::url() const { return "http://" + host_and_port(); }

std::string ConnectProxy::host_and_port() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace launcher::test
