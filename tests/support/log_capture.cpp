/*
 * Each write is filtered by target, copied into a mutex-guarded list and then handed to the hook,
 * while the readers return copies of that list. Construction saves the current sink and
 * destruction restores it, so nested captures must end in the reverse order of their creation.
 */
#include "support/log_capture.h"

#include <ostream>

namespace launcher::test {

void PrintTo(const LogCapture::Line& line, std::ostream* out) {
  static constexpr const char* names[] = {"error", "warn", "info", "debug", "trace"};
  const auto index = static_cast<std::size_t>(line.level);
  *out << (index < std::size(names) ? names[index] : "level?") << ' ' << line.target << ": " << line.message;
}

LogCapture::LogCapture() : previous_(log::sink()) { log::set_sink(this); }

LogCapture::LogCapture(std::string target) : target_(std::move(target)), previous_(log::sink()) { log::set_sink(this); }

LogCapture::~LogCapture() { log::set_sink(previous_); }

bool LogCapture::enabled(log::Level, std::string_view target) const { return !target_ || target == *target_; }

void LogCapture::write(log::Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  Line line{level, std::string(target), std::string(message)};
  // The hook is copied under the lock but called after it is released, so it may itself call
  // lines() or messages() without deadlocking on the mutex.
  std::function<void(const Line&)> hook;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    hook = on_line;
  }
  if (hook) hook(line);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::messages(log::Level level) const {
  std::vector<std::string> out;
  for (const Line& line : lines()) {
    if (line.level == level) out.push_back(line.message);
  }
  return out;
}

}  // namespace launcher::test
