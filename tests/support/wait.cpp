/*
 * Polls a condition every 5 ms on the calling thread until it holds or the limit passes, timed by
 * the steady clock so that system clock changes do not matter.
 */
#include "support/wait.h"

#include <thread>

namespace launcher::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  return wait_until([&] { return std::filesystem::exists(path); }, limit);
}

bool wait_for_file_gone(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link still counts as present.
        return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
      },
      limit);
}

}  // namespace launcher::test
