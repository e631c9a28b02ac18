// Starting the delay-loop measurement in the middle of a clock tick.
#include "timing/steady.h"

#include <time.h>

namespace lptservo {
namespace {

std::int64_t readNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void waitForMidHundredth(const std::function<std::int64_t()>& realtimeNs,
                         const std::function<std::int64_t()>& monotonicNs) {
  auto realtime = [&] { return realtimeNs ? realtimeNs() : readNs(CLOCK_REALTIME); };
  auto monotonic = [&] { return monotonicNs ? monotonicNs() : readNs(CLOCK_MONOTONIC); };
  const std::int64_t giveUp = monotonic() + MidHundredthWaitLimitNs;
  for (long reads = 0; reads < MidHundredthWaitReads; ++reads) {
    std::int64_t phase = realtime() % HundredthNs;
    if (phase < 0) phase += HundredthNs;  // before 1970
    if (phase >= MidHundredthFromNs && phase < MidHundredthToNs) return;
    if (monotonic() >= giveUp) return;
  }
}

}  // namespace lptservo
