// The start-up measurement and the profile derived from it.
#include "timing/timing_profile.h"

#include <cmath>

#include "console/failure_sites.h"
#include "console/machine.h"
#include "console/text_screen.h"
#include "timing/arithmetic.h"
#include "timing/delay_loop.h"
#include "timing/steady.h"

namespace lptservo {

// Turns one timed run of the delay loop into the loop counts that pulses are made from. runStartup
// reads the clock on both sides of the run and stores the derived profile in timingProfile, which
// calibration later reads and adjusts.
TimingProfile timingProfile;

double elapsedSeconds(float t0, float t1) {
  double d = static_cast<double>(t1) - static_cast<double>(t0);
  // From 86399.5 to 0.5 the difference is -86399, and adding a day gives 1 second.
  if (d < 0) d += SecondsPerDay;
  return d;
}

TimingProfile deriveTimingProfile(float t0, float t1) {
  const double divisor = elapsedSeconds(t0, t1) * MsPerSecond;
  // A run of 1 s gives 100000 / 1000 = 100 loops per ms, and from that a gap of 1800, a deflection
  // of 50 and a centre of 150.
  const double quotient = divide(static_cast<double>(MeasuringLimit), divisor,
                                 failure_site::MeasureDivision);
  TimingProfile p;
  p.loopsPerMs = toSingle(std::floor(quotient), failure_site::MeasureOverflow);
  p.frameCount = toSingle(p.loopsPerMs * GapMs, failure_site::ProfileOverflow);
  p.deflectionCount = toSingle(std::floor(p.loopsPerMs / DeflectionDivisor), failure_site::ProfileOverflow);
  p.centerCount = toSingle(std::floor(p.loopsPerMs * CenterFactor), failure_site::ProfileOverflow);
  return p;
}

void startupPause() {
  const float t0 = secondsSinceMidnight();
  while (elapsedSeconds(t0, secondsSinceMidnight()) <= StartupPauseSeconds) {
  }
}

void runStartup() {
  prepareConsole();
  setTextScreen();
  waitForMidHundredth();  // t1 - t0 then rounds the run's length to the nearest hundredth
  const float t0 = secondsSinceMidnight();
  // Anything added between the two readings would be counted as loop time.
  delayLoop(MeasuringLimit);
  const float t1 = secondsSinceMidnight();
  timingProfile = deriveTimingProfile(t0, t1);
  printText("Ber\x84knad f\x94rdr\x94jning f\x94r 1ms =", LineEnd::stay);
  printNumber(timingProfile.loopsPerMs);
  startupPause();
}

}  // namespace lptservo
