// The pulse generator: one servo frame per call, a low gap and one high
// pulse on bit 0 of the parallel data port, both timed by the delay loop.
#pragma once

#include <cstdint>

namespace lptservo {

inline constexpr std::uint8_t SignalHigh = 1;
inline constexpr std::uint8_t SignalLow = 0;

// One frame with the given delay and port write: nothing else happens inside
// the timed stretches.
template <class Delay, class Write>
inline void emitFrame(Delay&& delay, Write&& write, float gapLimit, float widthLimit) {
  delay(gapLimit);
  write(SignalHigh);
  delay(widthLimit);
  write(SignalLow);
}

// One frame on the parallel data port: delayLoop(gapLimit), a write of 1,
// delayLoop(widthLimit), a write of 0.
void emitPulse(float gapLimit, float widthLimit);

}  // namespace lptservo
