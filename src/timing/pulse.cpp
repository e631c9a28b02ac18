// The frame on the real (or virtual) port.
#include "timing/pulse.h"

#include "console/machine.h"
#include "timing/delay_loop.h"

namespace lptservo {

void emitPulse(float gapLimit, float widthLimit) {
  emitFrame(delayLoop, [](std::uint8_t v) { writePort(ParallelDataPort, v); }, gapLimit,
            widthLimit);
}

}  // namespace lptservo
