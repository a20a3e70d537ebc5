// The progress reporter's arithmetic: speed sampling and smoothing, the
// publication throttle and the remaining time, with made-up instants.
#include "engine/progress.h"

#include <gtest/gtest.h>

namespace launcher::engine {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

TEST(ProgressMeter, FinalReportPassesTheThrottle) {
  ProgressMeter meter(100ms, 500ms);
  const Clock::time_point t0{};
  ASSERT_TRUE(meter.report(t0, 0, 1000));
  EXPECT_FALSE(meter.report(t0 + 10ms, 500, 1000)) << "within 100 ms of the last publication";
  std::optional<ProgressMeter::Reading> last = meter.report(t0 + 20ms, 1000, 1000);
  ASSERT_TRUE(last) << "1000 of 1000 is published even 10 ms after the previous report";
  EXPECT_EQ(last->done, 1000u);
  EXPECT_TRUE(meter.report(t0 + 130ms, 1000, 1000));
  ASSERT_TRUE(meter.report(t0 + 240ms, 900, 1000));
}

TEST(ProgressMeter, SpeedIsSmoothedAndGivesTheRemainingTime) {
  ProgressMeter meter(100ms, 500ms);
  const Clock::time_point t0{};
  std::optional<ProgressMeter::Reading> r = meter.report(t0, 0, 10'000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->speed);
  EXPECT_FALSE(r->eta);

  r = meter.report(t0 + 400ms, 400, 10'000);  // too early for a speed sample
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->speed);

  r = meter.report(t0 + 1s, 1000, 10'000);  // 1000 bytes in 1 s
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->speed);
  EXPECT_DOUBLE_EQ(*r->speed, 1000.0);
  ASSERT_TRUE(r->eta);
  EXPECT_EQ(*r->eta, 9s);

  r = meter.report(t0 + 2s, 3000, 10'000);  // 2000 bytes/s, smoothed: 1000 + 0.3 * 1000
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*r->speed, 1300.0);
  EXPECT_NEAR(std::chrono::duration<double>(*r->eta).count(), 7000.0 / 1300.0, 1e-6);

  // A restart below the sample starts a new sample; the speed stays.
  r = meter.report(t0 + 2200ms, 100, 10'000);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*r->speed, 1300.0);
  r = meter.report(t0 + 2700ms, 750, 10'000);  // 650 bytes in 0.5 s = 1300/s
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*r->speed, 1300.0);

  meter.reset();
  r = meter.report(t0 + 2710ms, 0, 10'000);
  ASSERT_TRUE(r) << "a new phase publishes at once";
  EXPECT_FALSE(r->speed);
}

TEST(ProgressMeter, NoRemainingTimeAtOrBelowOneBytePerSecond) {
  ProgressMeter meter(0ms, 500ms);
  const Clock::time_point t0{};
  meter.report(t0, 0, 100);
  std::optional<ProgressMeter::Reading> r = meter.report(t0 + 2s, 1, 100);  // 0.5 byte/s
  ASSERT_TRUE(r && r->speed);
  EXPECT_DOUBLE_EQ(*r->speed, 0.5);
  EXPECT_FALSE(r->eta);
  r = meter.report(t0 + 4s, 100, 100);
  ASSERT_TRUE(r && r->eta);
  EXPECT_EQ(*r->eta, 0s) << "nothing left";
}

}  // namespace
}  // namespace launcher::engine
