// The console's progress lines.
#include "headless/console_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.h"

namespace launcher::headless {
namespace {

struct Phase {
  TaskPhase phase;
};
struct Progress {
  std::uint64_t done, total;
};
using Call = std::variant<Phase, Progress>;

// Replays the calls on a new ConsoleProgress and returns the raw characters, carriage returns
// included, so a test sees each redraw and not just the final line.
std::string report(const std::vector<Call>& calls) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  {
    // The inner block destroys the object before the file is read, so the text also holds whatever
    // its end writes. Expected texts that stop after a percentage show that it adds no newline.
    ConsoleProgress progress("1.2", out);
    for (const Call& call : calls) {
      if (const Phase* p = std::get_if<Phase>(&call)) progress.set_phase(p->phase);
      if (const Progress* p = std::get_if<Progress>(&call)) progress.progress(p->done, p->total);
    }
    EXPECT_FALSE(progress.is_cancelled());
  }
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

TEST(ConsoleProgress, WritesPhaseLinesAndPercentChangesOnly) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::string expected;
  };
  // Percentages round down and a repeat is not drawn: 1 of 200 is 0.5%, still 0%, 2 gives 1%, and
  // 3 is 1.5%, still 1%. Verifying is worded as a check of the partial download when it comes
  // before downloading, and as extraction after it.
  const std::vector<Case> cases = {
      {"fresh download",
       {Phase{TaskPhase::downloading}, Progress{0, 200}, Progress{1, 200}, Progress{2, 200}, Progress{3, 200},
        Progress{200, 200}, Phase{TaskPhase::verifying}, Phase{TaskPhase::installing}, Progress{5, 10}},
       "Downloading Dunmarrow 1.2…\n"
       "\rDownloading Dunmarrow 1.2… 0%   "
       "\rDownloading Dunmarrow 1.2… 1%   "
       "\rDownloading Dunmarrow 1.2… 100%   "
       "\nVerifying and extracting Dunmarrow 1.2…\n"},
      {"resumed download",
       {Phase{TaskPhase::verifying}, Progress{40, 80}, Progress{80, 80}, Phase{TaskPhase::downloading},
        Progress{80, 160}, Progress{160, 160}, Phase{TaskPhase::verifying}},
       "Checking the partial download of Dunmarrow 1.2…\n"
       "Downloading Dunmarrow 1.2…\n"
       "\rDownloading Dunmarrow 1.2… 50%   "
       "\rDownloading Dunmarrow 1.2… 100%   "
       "\nVerifying and extracting Dunmarrow 1.2…\n"},
      // A new phase forgets the last percentage, so the same value is shown again.
      {"percentage forgotten by a phase",
       {Phase{TaskPhase::downloading}, Progress{1, 2}, Phase{TaskPhase::downloading}, Progress{1, 2}},
       "Downloading Dunmarrow 1.2…\n\rDownloading Dunmarrow 1.2… 50%   \n"
       "Downloading Dunmarrow 1.2…\n\rDownloading Dunmarrow 1.2… 50%   "},
      {"unknown total", {Phase{TaskPhase::downloading}, Progress{5, 0}}, "Downloading Dunmarrow 1.2…\n"},
      {"silent phases", {Phase{TaskPhase::installing}, Phase{TaskPhase::removing}, Phase{TaskPhase::starting}}, ""},
      // Byte counts beyond 2^64 / 100 must not wrap around.
      {"huge sizes",
       {Phase{TaskPhase::downloading}, Progress{(1ULL << 62) + (1ULL << 61), 1ULL << 63}},
       "Downloading Dunmarrow 1.2…\n\rDownloading Dunmarrow 1.2… 75%   "},
  };
  for (const Case& c : cases) EXPECT_EQ(report(c.calls), c.expected) << c.name;
}

TEST(ConsoleProgress, AtMostOneLinePerPercent) {
  std::vector<Call> calls{Phase{TaskPhase::downloading}};
  // Steps of 7 are smaller than the 100 that make one percent, so no percentage is skipped; the
  // last step is 9,996, still 99%, which is why the full size is added by hand.
  for (std::uint64_t done = 0; done <= 10'000; done += 7) calls.push_back(Progress{done, 10'000});
  calls.push_back(Progress{10'000, 10'000});
  std::string text = report(calls);
  // Each redraw starts with one carriage return, and 0 to 100 are 101 values.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101);
}

// A download of changes says what it fetches, then the speed and the time
// left once a sample gives them; the archive's next download is worded as
// ever.
TEST(ConsoleProgress, ADownloadOfChangesSaysItsBytesSpeedAndTimeLeft) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The test's own clock, read through a reference and moved by hand, makes the speeds exact; it
  // is declared outside the block so that it outlives the callback.
  auto now = ConsoleProgress::Clock::time_point{};
  {
    ConsoleProgress progress("2.0", out, [&now] { return now; });
    progress.set_phase(TaskPhase::downloading);
    progress.set_download_kind(DownloadKind::changes);
    progress.progress(0, 3'355'443);
    now += std::chrono::seconds(1);
    // 1,048,576 bytes in one second are 1.0 MB/s and 31%; the 2,306,867 left need 2.2 s, shown as
    // 2.
    progress.progress(1'048'576, 3'355'443);
    now += std::chrono::seconds(1);
    // This second alone ran at 2.2 MB/s and the mean of both is 1.6, yet 1.4 is expected: the
    // speed moves only part of the way to a new sample.
    progress.progress(3'355'443, 3'355'443);
    progress.set_phase(TaskPhase::installing);
    progress.set_phase(TaskPhase::downloading);
    progress.progress(1, 2);
  }
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_EQ(text,
            "Downloading Dunmarrow 2.0…\n"
            "\rDownloading 3.2 MB of changes… 0%   "
            "\rDownloading 3.2 MB of changes… 31%  ·  1.0 MB/s  ·  2 s left   "
            "\rDownloading 3.2 MB of changes… 100%  ·  1.4 MB/s  ·  0 s left   \n"
            "Downloading Dunmarrow 2.0…\n"
            "\rDownloading Dunmarrow 2.0… 50%   ");
}

}  // namespace
}  // namespace launcher::headless
