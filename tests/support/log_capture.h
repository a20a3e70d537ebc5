// Records the log lines written while it is alive, so a test can check what
// the code under test reported. It installs itself as the process sink and
// puts the previous sink back when it goes, so captures may nest.
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace launcher::test {

class LogCapture final : public log::Sink {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& line, std::ostream* out);
  };

  // Every target.
  LogCapture();
  // Only records of `target`; the others are not even formatted.
  explicit LogCapture(std::string target);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool enabled(log::Level level, std::string_view target) const override;
  void write(log::Level level, std::string_view target, std::string_view message) override;

  // Everything recorded so far, in the order written.
  std::vector<Line> lines() const;
  // The messages of one level, in the order written.
  std::vector<std::string> messages(log::Level level) const;

  // Called (outside the lock, on the logging thread) after each recorded
  // line. Set it before the code under test starts logging.
  std::function<void(const Line&)> on_line;

 private:
  std::optional<std::string> target_;
  log::Sink* previous_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace launcher::test
