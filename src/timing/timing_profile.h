// The timing profile: loop counts for the gap and the pulse widths, derived
// from one measurement of the delay loop against the clock at start.
#pragma once

namespace lptservo {

struct TimingProfile {
  float loopsPerMs = 0;       // delay-loop passes per millisecond
  float frameCount = 0;       // gap limit before each pulse, about 18 ms
  float centerCount = 0;      // limit of the centre pulse, about 1.5 ms
  float deflectionCount = 0;  // centre to full deflection, about 0.5 ms
};

extern TimingProfile timingProfile;

inline constexpr float MeasuringLimit = 100000;  // 100,001 passes
inline constexpr double MsPerSecond = 1000;
inline constexpr double GapMs = 18;
inline constexpr double DeflectionDivisor = 2;
inline constexpr double CenterFactor = 1.5;
inline constexpr double StartupPauseSeconds = 3;
inline constexpr double SecondsPerDay = 86400;

// t1 - t0 in seconds, carried over midnight when the clock fell back to 0.
double elapsedSeconds(float t0, float t1);

// The profile for two clock readings around the measuring run. Equal
// readings stop the program with "Division by zero".
TimingProfile deriveTimingProfile(float t0, float t1);

// The whole start-up: screen, measurement, the line that shows it, and the
// three-second pause.
void runStartup();

// Reads the clock until it has moved more than three seconds.
void startupPause();

}  // namespace lptservo
