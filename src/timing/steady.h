// Keeping the delay loop's speed the same from the start-up measurement to
// every later frame. The loop is timed once, so anything that makes a pass
// cost more or less later (another processor, page faults, a processor not
// yet at its working speed during the measurement) shows up as pulse error.
// Everything here is best effort: a refusal leaves the program as it was.
#pragma once

namespace lptservo {

// Keeps the program on the processor it runs on now (sched_setaffinity), so
// that the scheduler never moves the loop to another core mid-run.
void stayOnThisProcessor();

// Locks the program's pages in memory (mlockall), so that no page fault
// lands inside a pulse; silent when refused (RLIMIT_MEMLOCK, no rights).
void lockMemory();

// Runs the delay loop for about warmUpMs of the monotonic clock (no clock is
// read inside a pass), so that the processor is at its working speed before
// the loop is measured.
void warmUpDelayLoop(double warmUpMs);

// Reads secondsSinceMidnight until it changes and returns the new reading,
// so that a measurement started now begins right after a tick of the
// hundredths clock. A clock that does not move within ClockTickWaitMs of the
// monotonic clock is taken as it is: the last reading is returned.
inline constexpr double ClockTickWaitMs = 50;
float clockReadingAfterTick();

}  // namespace lptservo
