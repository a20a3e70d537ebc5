// Waiting on a condition with a deadline, instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace launcher::test {

// Polls `condition` until it holds or `limit` has passed; whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until `path` exists, at most `limit`; whether it does.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until nothing is left at `path`, at most `limit`; whether that happened.
bool wait_for_file_gone(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace launcher::test
