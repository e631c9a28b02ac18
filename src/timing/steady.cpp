// Starting the delay-loop measurement in the middle of a clock tick.
#include "timing/steady.h"

#include "console/clock_ns.h"

namespace lptservo {

// Polls the realtime clock until it stands between 5.0 and 5.5 ms into a hundredth, or until the
// time or read limit is reached; the caller is not told which.
void waitForMidHundredth(const std::function<std::int64_t()>& realtimeNs,
                         const std::function<std::int64_t()>& monotonicNs) {
  auto realtime = [&] { return realtimeNs ? realtimeNs() : clockNs(CLOCK_REALTIME); };
  auto monotonic = [&] { return monotonicNs ? monotonicNs() : lptservo::monotonicNs(); };
  const std::int64_t giveUp = monotonic() + MidHundredthWaitLimitNs;
  for (long reads = 0; reads < MidHundredthWaitReads; ++reads) {
    std::int64_t phase = realtime() % HundredthNs;
    // The remainder takes the sign of the time: -3,000,000 becomes 7,000,000.
    if (phase < 0) phase += HundredthNs;  // before 1970
    if (phase >= MidHundredthFromNs && phase < MidHundredthToNs) return;
    if (monotonic() >= giveUp) return;
  }
}

}  // namespace lptservo
