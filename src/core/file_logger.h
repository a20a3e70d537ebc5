// The process-wide logger: one line per record in "launcher.log" of the
// install root, one older generation kept as "launcher.log.1", and an optional
// mirror of every line on standard error.
// Thread-safe: any thread may log; lines are formatted outside the lock and
// written whole with one unbuffered write each, so they never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/unique_fd.h"

namespace launcher {

// A log file above this size is moved aside when the log is (re)opened.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1'048'576;

// "YYYY-MM-DD HH:MM:SSZ LEVEL message\n" in UTC, the level padded to five
// characters; a clock before 1970 reads as 1970-01-01 00:00:00Z. Each
// ill-formed UTF-8 sequence of the message becomes U+FFFD.
std::string format_log_line(log::Level level, std::string_view message, std::chrono::system_clock::time_point when);

class FileLogger final : public log::Sink {
 public:
  explicit FileLogger(bool stderr_mirror) : stderr_mirror_(stderr_mirror) {}

  // The launcher's own targets ("launcher…", "dunmarrow…") from Info up,
  // libraries only Warn and Error; Debug and Trace never.
  bool enabled(log::Level level, std::string_view target) const override;
  void write(log::Level level, std::string_view target, std::string_view message) override;
  // Writes are unbuffered; this only waits for a write in progress.
  void flush();

  // Opens "launcher.log" in `folder`, rotating a file above LOG_ROTATE_BYTES
  // first and closing the previous folder's log. Never fails: on any error the
  // logger simply has no file.
  void open_folder(const std::filesystem::path& folder);

 private:
  std::mutex mutex_;
  UniqueFd file_;  // guarded by mutex_
  const bool stderr_mirror_;
};

// Makes the process's one FileLogger the log sink. Called once at start-up,
// before any other thread exists.
FileLogger& install_logger(bool stderr_mirror);

// Opens the log in `folder` for the installed logger (nothing without one).
void init_log(const std::filesystem::path& folder);

}  // namespace launcher
