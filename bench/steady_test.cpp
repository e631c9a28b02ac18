// waitForMidHundredth against scripted clocks: where in a hundredth it lets
// the measurement start, and that a clock which does not run cannot hold
// the start-up. Part of lptservo_bench_tests.
#include <gtest/gtest.h>

#include <cstdint>

#include "timing/steady.h"

namespace lptservo {
namespace {

constexpr std::int64_t Ms = 1'000'000;

TEST(MidHundredth, ReturnsAtTheFirstReadingHalfWayThroughAHundredth) {
  struct Case {
    std::int64_t startNs;    // the first realtime reading
    std::int64_t stepNs;     // the clock's advance per reading
    std::int64_t returnNs;   // the reading it returns after
  };
  const std::int64_t second = 1'700'000'000LL * 1'000'000'000LL;
  for (Case c : {Case{second + 1 * Ms, Ms / 4, second + 5 * Ms},          // waits 4 ms
                 Case{second + 5 * Ms + 1, Ms, second + 5 * Ms + 1},      // already there
                 Case{second + 5 * Ms + Ms / 2, Ms / 4, second + 15 * Ms},  // just past: next one
                 Case{second + 9 * Ms + Ms / 10, 3 * Ms / 10, second + 15 * Ms + Ms / 10}}) {
    std::int64_t now = c.startNs;
    std::int64_t last = 0;
    waitForMidHundredth([&] { return last = now, now += c.stepNs, last; },
                        [] { return std::int64_t{0}; });
    EXPECT_EQ(last, c.returnNs) << "from " << c.startNs - second;
    const std::int64_t phase = last % HundredthNs;
    EXPECT_GE(phase, MidHundredthFromNs);
    EXPECT_LT(phase, MidHundredthToNs);
  }
}

TEST(MidHundredth, GivesUpWhenTheClockDoesNotRun) {
  // A realtime clock that stands still outside the window, a monotonic one
  // that runs: it returns once the wait limit has passed.
  std::int64_t monotonic = 0;
  long realtimeReads = 0;
  waitForMidHundredth([&] { return ++realtimeReads, std::int64_t{2 * Ms}; },
                      [&] { return monotonic += Ms / 10; });
  EXPECT_GE(monotonic, MidHundredthWaitLimitNs);
  EXPECT_LE(monotonic, MidHundredthWaitLimitNs + Ms);

  // Both clocks stand still: the count of readings ends the wait.
  realtimeReads = 0;
  waitForMidHundredth([&] { return ++realtimeReads, std::int64_t{2 * Ms}; },
                      [] { return std::int64_t{0}; });
  EXPECT_EQ(realtimeReads, MidHundredthWaitReads);
}

}  // namespace
}  // namespace lptservo
