/*
 * Formats log records as UTC lines and writes them to the log file and, if asked, to standard
 * error. install_logger creates the single logger and makes it the sink; init_log later gives it a
 * folder, and until then no line reaches a file. The mutex guards the file, so the folder can
 * change while other threads log.
 */
#include "core/file_logger.h"

#include <unistd.h>

#include <atomic>

#include "core/utf8.h"

namespace launcher {
namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// constructed logger.
std::atomic<FileLogger*> g_logger{nullptr};

std::string_view level_name(log::Level level) {
  switch (level) {
    case log::Level::error:
      return "ERROR";
    case log::Level::warn:
      return "WARN";
    case log::Level::info:
      return "INFO";
    case log::Level::debug:
      return "DEBUG";
    case log::Level::trace:
      return "TRACE";
  }
  return "INFO";
}

}  // namespace

std::string format_log_line(log::Level level, std::string_view message, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Messages quote what others sent (a server's body in a parse error, a
  // path, a game's output); the log stays UTF-8 whatever those bytes were.
  const std::string text = to_valid_utf8(message);
  // Rounds down, also before 1970: half a second before the epoch becomes -1 and is then raised to
  // 0.
  auto seconds = floor<std::chrono::seconds>(when);
  if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
  auto day = floor<days>(seconds);
  // For example, 90061 seconds is day 1, 1970-01-02, with 3661 seconds left, which reads 01:01:01.
  year_month_day date{day};
  hh_mm_ss time{seconds - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z {:<5} {}\n", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), level_name(level), text);
}

bool FileLogger::enabled(log::Level level, std::string_view target) const {
  if (level > log::Level::info) return false;
  bool own =
      (target.size() >= 8 && target.starts_with("launcher")) || (target.size() > 8 && target.starts_with("dunmarrow"));
  return own || level <= log::Level::warn;
}

void FileLogger::write(log::Level level, std::string_view /*target*/, std::string_view message) {
  std::string line = format_log_line(level, message, std::chrono::system_clock::now());
  // The mirror is written before the lock is taken, so concurrent lines may appear there in
  // another order than in the file.
  if (stderr_mirror_) (void)write_all(STDERR_FILENO, line);
  std::lock_guard lock(mutex_);
  // One write per line; a failure is ignored and the file stays open.
  if (file_.valid()) (void)write_all(file_.get(), line);
}

void FileLogger::flush() { std::lock_guard lock(mutex_); }

void FileLogger::open_folder(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "launcher.log";
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing file sets the error code and skips the rotation. The rename replaces an older
  // "launcher.log.1" and must come before the opening, so that the new log starts empty.
  if (!ec && size > LOG_ROTATE_BYTES) std::filesystem::rename(path, folder / "launcher.log.1", ec);
  std::filesystem::create_directories(folder, ec);
  UniqueFd file = open_for_appending(path);
  // Only the swap needs the lock; the slower file work above does not hold up threads that are
  // logging.
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
}

FileLogger& install_logger(bool stderr_mirror) {
  // Never destroyed: threads may still log while the process exits.
  static FileLogger* const logger = new FileLogger(stderr_mirror);
  g_logger.store(logger, std::memory_order_release);
  log::set_sink(logger);
  return *logger;
}

void init_log(const std::filesystem::path& folder) {
  if (FileLogger* logger = g_logger.load(std::memory_order_acquire)) logger->open_folder(folder);
}

}  // namespace launcher
