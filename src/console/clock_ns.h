// Nanoseconds of a POSIX clock: for the few places that time themselves
// outside the delay loop (the pass weight's pre-run, the lone Esc, the start
// of the measurement). The time of day the program shows and measures with
// comes from the Clock of the machine instead.
#pragma once

#include <time.h>

#include <cstdint>

namespace lptservo {

inline std::int64_t clockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline std::int64_t monotonicNs() { return clockNs(CLOCK_MONOTONIC); }

}  // namespace lptservo
