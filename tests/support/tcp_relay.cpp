/*
 * Loopback sockets, a two-way byte relay, and a CONNECT proxy built from them. The proxy's accept
 * thread starts one thread per client, which reads the request head, connects to the requested
 * port and relays until a side closes. Waits for input last 20 ms at a time, so that the threads
 * notice the shared stop flag soon after the destructor sets it.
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
  // The zeroed address leaves port 0, which asks the system for a free port. getsockname has to
  // follow bind to learn which one it picked.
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
  // poll also reports hang-ups and errors, so true means that a read will not block, not that
  // there is data.
  return ::poll(&p, 1, timeout_ms) > 0;
}

void relay(int a, int b, const std::atomic<bool>& stop) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  bool open = true;
  while (open && !stop) {
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      // Hang-ups and errors count as well as input, so a closed peer reaches the read below and
      // its result of 0 or -1 ends the loop.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // The end of input on one side ends both directions. A short write ends the relay too, since
      // the unsent rest would be missing from the stream.
      open = n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
    }
  }
}

struct ConnectProxy::Impl {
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

  // Reads the request head; answers a CONNECT to 127.0.0.1 and relays the tunnel.
  void serve(int client) {
    std::string head;
    char c = 0;
    while (!stop && !head.ends_with("\r\n\r\n") && head.size() < 8192) {
      if (!wait_readable(client, 20)) continue;
      // One byte at a time, so that whatever follows the blank line stays in the socket for the
      // relay.
      if (::read(client, &c, 1) != 1) return;
      head.push_back(c);
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1"
    constexpr std::string_view kConnect = "CONNECT ";
    constexpr std::string_view kLoopback = "127.0.0.1:";
    const std::string_view line(head.data(), head.find("\r\n"));
    const std::string_view target =
        line.starts_with(kConnect) ? line.substr(kConnect.size(), line.find(' ', kConnect.size()) - kConnect.size())
                                   : std::string_view();
    std::uint16_t port = 0;
    const std::string_view digits = target.starts_with(kLoopback) ? target.substr(kLoopback.size()) : "";
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // A missing port or one above 65535 fails to parse. That, port 0 and a refused connection all
    // end in the same 405.
    const int server = parsed.ec == std::errc() && port != 0 ? connect_to_loopback(port) : -1;
    if (server < 0) {
      constexpr std::string_view kRefused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      (void)::write(client, kRefused.data(), kRefused.size());
      return;
    }
    {
      // Listed only once the port has been reached, and before the reply, so a client that has its
      // 200 finds its target in targets().
      std::lock_guard lock(mutex);
      targets.emplace_back(target);
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::write(client, kEstablished.data(), kEstablished.size()) == static_cast<ssize_t>(kEstablished.size())) {
      relay(client, server, stop);
    }
    ::close(server);
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  std::tie(impl_->listener, impl_->port) = listen_on_loopback();
  if (impl_->listener >= 0) impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->stop = true;
  // With the acceptor joined nothing adds to tunnels, so the list is walked without the lock.
  // Holding it here could deadlock with a tunnel that is about to record its target.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (std::thread& t : impl_->tunnels) t.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace launcher::test
