/*
 * These tests cover the log file from filter to disk: which levels pass for a target, how a line
 * is laid out, and what happens to the file on rotation, on a change of folder and under
 * concurrent writers. Apart from the filter and format tests, they write through a logger opened
 * on a temporary folder and read launcher.log back. Several read it while the logger is still open
 * and without a flush, so a written line must already have left the logger's own buffers.
 */
#include "core/file_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using log::Level;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(FileLogger, FilterKeepsOwnTargetsFromInfoAndLibrariesFromWarn) {
  struct Case {
    std::string_view target;
    bool error, warn, info;
  };
  // The match is a case-sensitive prefix test on bytes, not on whole module names: one more letter
  // after a known prefix still passes at info, while one letter short or a capital L drops the
  // target to warn and above.
  const Case cases[] = {
      {"launcher::engine", true, true, true},   {"launcher", true, true, true},  // exactly the eight bytes
      {"dunmarrow_launcher", true, true, true}, {"dunmarrow_launcher::gui", true, true, true},
      {"dunmarrowx", true, true, true},         {"dunmarrow", true, true, true},
      {"dunmarro", true, true, false},          {"launche", true, true, false},
      {"rustls::conn", true, true, false},      {"", true, true, false},
      {"Launcher::engine", true, true, false},
  };
  FileLogger logger(false);
  for (const Case& c : cases) {
    EXPECT_EQ(logger.enabled(Level::error, c.target), c.error) << c.target;
    EXPECT_EQ(logger.enabled(Level::warn, c.target), c.warn) << c.target;
    EXPECT_EQ(logger.enabled(Level::info, c.target), c.info) << c.target;
    EXPECT_EQ(logger.enabled(Level::debug, c.target), false) << c.target;
    EXPECT_EQ(logger.enabled(Level::trace, c.target), false) << c.target;
  }
}

TEST(FileLogger, LineFormat) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point when;
    Level level;
    std::string line;
  };
  // Fractions are cut, not rounded: 9 s and 999 ms print as 09. Level names are padded to five
  // characters, so INFO and WARN get two spaces and the messages line up. A time before 1970 is
  // clamped to the epoch.
  const Case cases[] = {
      {sys_days{2025y / 3 / 7} + 18h + 4min + 9s + 999ms, Level::info, "2025-03-07 18:04:09Z INFO  hello\n"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, Level::warn, "2024-02-29 23:59:59Z WARN  hello\n"},
      {sys_days{2000y / 1 / 1}, Level::error, "2000-01-01 00:00:00Z ERROR hello\n"},
      {sys_days{1969y / 12 / 31} + 12h, Level::info, "1970-01-01 00:00:00Z INFO  hello\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_log_line(c.level, "hello", c.when), c.line);
}

TEST(FileLogger, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  TempDir dir;
  FileLogger logger(false);
  logger.open_folder(dir.path());
  // A stray continuation byte, a sequence cut short by a quote, a byte no UTF-8 holds.
  logger.write(Level::warn, "launcher::engine", "last read: '\"x\xff' \x80 caf\xc3' \xe2\x82");
  const std::string log = read_file(dir / "launcher.log");
  // A sequence cut short becomes one replacement however many bytes it had: \xe2\x82 gives one.
  // The quote after \xc3 is not swallowed with it.
  EXPECT_TRUE(log.ends_with(" WARN  last read: '\"x\uFFFD' \uFFFD caf\uFFFD' \uFFFD\n")) << log;
}

TEST(FileLogger, RotatesOnlyAboveOneMebibyteAndKeepsOneGeneration) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  // The limit itself is still allowed: a file of exactly LOG_ROTATE_BYTES is appended to, and one
  // byte more moves it to launcher.log.1.
  for (const Case& c : {Case{LOG_ROTATE_BYTES, false}, Case{LOG_ROTATE_BYTES + 1, true}}) {
    TempDir dir;
    const std::string old_log(c.size, 'o');
    write_file(dir / "launcher.log", old_log);
    write_file(dir / "launcher.log.1", "older generation\n");
    FileLogger logger(false);
    logger.open_folder(dir.path());
    logger.write(Level::info, "launcher::engine", "after start");
    std::string log = read_file(dir / "launcher.log");
    ASSERT_TRUE(log.ends_with(" INFO  after start\n")) << c.size;
    if (c.rotated) {
      // The rotated log replaces the older generation instead of pushing it to a further file.
      EXPECT_EQ(read_file(dir / "launcher.log.1"), old_log);
      // Timestamps have a fixed width, so this sample has the length of any such line; equal sizes
      // mean that the new log holds this one line and nothing old.
      EXPECT_EQ(log.size(), std::string_view("2025-03-07 18:04:09Z INFO  after start\n").size());
    } else {
      EXPECT_EQ(read_file(dir / "launcher.log.1"), "older generation\n");
      EXPECT_TRUE(log.starts_with(old_log));
    }
  }
}

TEST(FileLogger, FollowsTheFolderAndSurvivesOneItCannotCreate) {
  TempDir dir;
  write_file(dir / "a-file", "");
  // A regular file stands where a parent folder would be, so this path cannot be created, whatever
  // the user's rights.
  fs::path unusable = dir / "a-file" / "root";
  FileLogger logger(false);
  logger.write(Level::warn, "launcher::engine", "before any folder");  // nowhere to go, and no failure

  // Neither folder exists yet; open_folder() has to create both levels.
  logger.open_folder(dir / "first" / "nested");
  logger.write(Level::info, "launcher::engine", "one");
  logger.open_folder(dir / "second");
  logger.write(Level::info, "launcher::engine", "two");
  logger.open_folder(unusable);
  logger.write(Level::info, "launcher::engine", "three");
  logger.flush();

  const std::string first = read_file(dir / "first" / "nested" / "launcher.log");
  const std::string second = read_file(dir / "second" / "launcher.log");
  // The first newline being the last byte means exactly one line, so nothing written after the
  // switch landed here. The same check on `second` shows that "three" did not fall back to the
  // previous folder.
  EXPECT_TRUE(first.ends_with(" INFO  one\n") && first.find('\n') == first.size() - 1) << first;
  EXPECT_TRUE(second.ends_with(" INFO  two\n") && second.find('\n') == second.size() - 1) << second;
  EXPECT_FALSE(fs::exists(unusable));
}

TEST(FileLogger, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  FileLogger logger(false);
  logger.open_folder(dir.path());
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) {
        // The 300 filler bytes make the lines long, so interleaved writes would show up as a
        // broken pattern.
        logger.write(Level::info, "launcher::engine", fmt::format("thread {} line {} {}", t, i, std::string(300, 'x')));
      }
    });
  }
  // All writers must be done before the file is read, or the count would come out short.
  for (auto& thread : threads) thread.join();
  std::istringstream log(read_file(dir / "launcher.log"));
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ INFO  thread \d line \d+ x{300})");
  int count = 0;
  for (std::string text; std::getline(log, text); ++count) ASSERT_TRUE(std::regex_match(text, line)) << text;
  // 4 threads times 200 lines: 800 lines, none lost or split.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace launcher
