/*
 * Runs a virtual X server as a child process and learns its display number through a pipe whose
 * write end becomes the child's descriptor 3. The destructor asks the server to end and waits up
 * to five seconds for it.
 */
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace launcher::test {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // Xvfb writes the display number it took to descriptor 3 once it accepts
  // connections.
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb",
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset", "+extension", "GLX"},
      ChildOptions{.env = {}, .fd3 = fds[1]});
  ::close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The 100 ms poll keeps the deadline checked while the server is silent. If the server dies, the
  // read meets the end of the pipe, because our copy of the write end is closed, and the loop
  // stops early.
  while (server_->started() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start: " << (server_ ? server_->err() : "");
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (server_ && server_->started()) {
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(5));
  }
}

}  // namespace launcher::test
