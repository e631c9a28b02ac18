// Keeping the delay loop's calibration true: the start-up measures the loop
// once against the hundredths clock, so anything that skews that one
// measurement shows up in every pulse afterwards.
#pragma once

#include <cstdint>
#include <functional>

namespace lptservo {

// The time of day comes from CLOCK_REALTIME truncated to hundredths, so its
// ticks fall where the realtime clock's nanoseconds are a multiple of this.
inline constexpr std::int64_t HundredthNs = 10'000'000;

// The window in a hundredth that waitForMidHundredth waits for.
inline constexpr std::int64_t MidHundredthFromNs = HundredthNs / 2;
inline constexpr std::int64_t MidHundredthToNs = MidHundredthFromNs + HundredthNs / 20;

// How long waitForMidHundredth waits at most, by the monotonic clock and by
// a count of realtime readings (in case both clocks stand still, as under
// libfaketime with a frozen time): a clock that does not run must not hold
// the start-up.
inline constexpr std::int64_t MidHundredthWaitLimitNs = 3 * HundredthNs;
inline constexpr long MidHundredthWaitReads = 1'000'000;

// Spins until the realtime clock is half-way through a hundredth of a
// second. A measurement whose first reading is taken right after starts in
// the middle of a tick of the hundredths clock, so that the difference of
// its two readings is the run's length rounded to the nearest hundredth
// (within half a hundredth) instead of anywhere within a whole hundredth
// either way. The clocks are parameters for tests; by default the realtime
// and the monotonic clock.
void waitForMidHundredth(const std::function<std::int64_t()>& realtimeNs = {},
                         const std::function<std::int64_t()>& monotonicNs = {});

}  // namespace lptservo
