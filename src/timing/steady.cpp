// The steady set-up of the delay loop (see steady.h).
#include "timing/steady.h"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdint>

#include "console/machine.h"
#include "timing/delay_loop.h"

namespace lptservo {
namespace {

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Warm-up pieces: short enough to stop close to the asked time.
constexpr float WarmUpPieceLimit = 100;

}  // namespace

void stayOnThisProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void lockMemory() { mlockall(MCL_CURRENT | MCL_FUTURE); }

void warmUpDelayLoop(double warmUpMs) {
  const std::int64_t end = monotonicNs() + static_cast<std::int64_t>(warmUpMs * 1e6);
  while (monotonicNs() < end) delayLoop(WarmUpPieceLimit);
}

float clockReadingAfterTick() {
  const float first = secondsSinceMidnight();
  const std::int64_t giveUp = monotonicNs() + static_cast<std::int64_t>(ClockTickWaitMs * 1e6);
  for (;;) {
    const float now = secondsSinceMidnight();
    if (now != first || monotonicNs() >= giveUp) return now;
  }
}

}  // namespace lptservo
