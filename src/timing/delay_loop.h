// The busy-wait loop: the program's only means of timing. The start-up
// measurement counts its passes against the clock, and every later delay
// (the gap and the pulse of each frame) runs the very same routine.
#pragma once

#include <cstdint>

namespace lptservo {

// Limits are bounded here: from 2^24 on a single-precision counter can no
// longer be raised by one, so larger limits run as this one.
inline constexpr float DelayLimitBound = 16777216.0f;

// Passes for a limit: floor(limit) + 1, none for a negative limit (or NaN).
std::int64_t delayPasses(float limit);

// Busy-waits delayPasses(limit) identical passes. Reads no clock.
void delayLoop(float limit);

// Passes run by delayLoop since the program started, counted once per call
// (never inside the loop): the difference between two readings is the
// length of what ran between them in passes.
std::int64_t delayPassesRun();

// The cost of one pass, as a count of dependent multiply-adds. Fixed once at
// start, before the measurement, and never changed afterwards.
unsigned passWeight();
void setPassWeight(unsigned weight);

// The weight that makes the measuring run of 100,001 passes span about one
// second, found with a short pre-run timed by the monotonic clock.
unsigned choosePassWeight();

}  // namespace lptservo
