// The delay loop's pass counts, the timing profile from two clock readings,
// the start-up sequence and its pause, all against a scripted clock.
#include <gtest/gtest.h>

#include <cmath>

#include "console/machine.h"
#include "fake_machine.h"
#include "timing/delay_loop.h"
#include "timing/timing_profile.h"

namespace lptservo {
namespace {

TEST(DelayLoop, RunsFloorOfTheLimitPlusOnePassesAndNoneBelowZero) {
  struct Case {
    float limit;
    std::int64_t passes;
  };
  // 2.7 gives 2 + 1 = 3 passes, while -0.5 gives none, being below zero already. NaN compares
  // false with everything and also gives none. From 16777216 (2 to the 24th) on, a float can no
  // longer hold each whole number, and the expected count stays at 16777217 even for infinity.
  for (Case c : {Case{0, 1}, Case{-1, 0}, Case{2.5f, 3}, Case{2.7f, 3}, Case{-0.5f, 0},
                 Case{100000, 100001}, Case{16362, 16363}, Case{NAN, 0},
                 Case{16777216.0f, 16777217}, Case{1e30f, 16777217}, Case{INFINITY, 16777217}}) {
    EXPECT_EQ(delayPasses(c.limit), c.passes) << "limit " << c.limit;
  }
  // This part runs the real loop, so the weight is set low to keep the passes short.
  setPassWeight(1);
  for (Case c : {Case{0, 1}, Case{-1, 0}, Case{2.5f, 3}, Case{999, 1000}}) {
    // The counter runs on across calls, so a case is judged by the difference.
    const std::int64_t before = delayPassesRun();
    delayLoop(c.limit);
    EXPECT_EQ(delayPassesRun() - before, c.passes) << "limit " << c.limit;
  }
}

TEST(DelayLoop, ChosenWeightIsWithinBounds) {
  const unsigned w = choosePassWeight();
  EXPECT_GE(w, 1u);
  EXPECT_LE(w, 10000000u);
}

struct ProfileCase {
  double t0, t1;
  float loopsPerMs, frameCount, deflectionCount, centerCount;
};

class Profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profile, FollowsFromTheTwoReadings) {
  const ProfileCase& c = GetParam();
  testing::FakeMachine m;
  // The readings are handed out in order and pass through a float, so the rounding of the time of
  // day is part of the expected results.
  m.clock.readings = {c.t0, c.t1};
  const float t0 = secondsSinceMidnight();
  const float t1 = secondsSinceMidnight();
  const TimingProfile p = deriveTimingProfile(t0, t1);
  EXPECT_EQ(p.loopsPerMs, c.loopsPerMs);
  EXPECT_EQ(p.frameCount, c.frameCount);
  EXPECT_EQ(p.deflectionCount, c.deflectionCount);
  EXPECT_EQ(p.centerCount, c.centerCount);
}

// The table fits loopsPerMs = 100 / elapsed seconds, fraction dropped: 100 / 0.11 gives 909. The
// others are 18, 0.5 and 1.5 times that, again cut to whole numbers: 16362, 454 and 1363. Rows
// with the same nominal 0.05 s differ because floats get coarser later in the day: at 36000 the
// step is 1/256 s, so 0.05 becomes 13/256 and gives 1969. An elapsed time above 100 s gives 0
// throughout.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Profile,
    ::testing::Values(ProfileCase{1000.00, 1000.11, 909, 16362, 454, 1363},
                      ProfileCase{1000.00, 1000.05, 2000, 36000, 1000, 3000},
                      ProfileCase{0.00, 0.05, 1999, 35982, 999, 2998},
                      ProfileCase{36000.00, 36000.05, 1969, 35442, 984, 2953},
                      ProfileCase{80000.00, 80000.11, 914, 16452, 457, 1371},
                      ProfileCase{1000.00, 1101.00, 0, 0, 0, 0},
                      // Across midnight: 23:59:59.95 (held as 86399.953125) to 00:00:00.05 is
                      // carried over by one day instead of going negative.
                      ProfileCase{86399.95, 0.05, 1032, 18576, 516, 1548}));

TEST(Profile, EqualReadingsStopWithDivisionByZero) {
  testing::FakeMachine m;
  m.display.console = false;
  m.keyboard.console = false;
  // With no time elapsed there is no quotient, so the program must stop with a report instead of
  // carrying an infinite count into the delays.
  EXPECT_EQ(m.runToExit([] { deriveTimingProfile(1000.0f, 1000.0f); }), 255);
  EXPECT_EQ(m.display.stream,
            "\r\nDivision by zero in module LPTSERVO at address 0C20:0058\r\n");
}

TEST(Profile, ElapsedTimeIsCarriedOverMidnight) {
  EXPECT_DOUBLE_EQ(elapsedSeconds(1000.0f, 1003.5f), 3.5);
  EXPECT_NEAR(elapsedSeconds(86399.0f, 1.0f), 2.0, 1e-9);
  // The expected value is what remains to 86400 after the reading is rounded to single precision,
  // not 0.01.
  EXPECT_DOUBLE_EQ(elapsedSeconds(86399.99f, 0.0f), 0.0078125);  // 86399.9921875 in single
}

// Clock readings in hundredths from a start, one tick per read.
std::function<double()> ticking(double start, double stepSeconds, int* reads) {
  // The lambda copies the pointer, not the count, so the caller's integer must outlive the clock
  // function. From 86398.5 in steps of 0.01, read 150 reaches 86400 and wraps to about 0.
  return [=]() mutable {
    const double s = start + stepSeconds * (*reads)++;
    return s >= SecondsPerDay ? s - SecondsPerDay : s;
  };
}

TEST(StartupPause, EndsAtTheFirstReadingMoreThanThreeSecondsOn) {
  struct Case {
    double start;
  };
  for (Case c : {Case{1000.0}, Case{86398.5}}) {  // the second spans midnight
    testing::FakeMachine m;
    int n = 0;
    m.clock.next = ticking(c.start, 0.01, &n);
    // Reading 301, at 3.01 s, is the first past the limit; counted from reading 0 that makes 302
    // reads.
    startupPause();
    // Reading 0 is t0; reading 300 is exactly 3.00 s later and keeps waiting.
    EXPECT_EQ(n, 302) << "from " << c.start;
  }
}

TEST(Startup, ShowsTheMeasuredLoopsPerMillisecondAndPauses) {
  testing::FakeMachine m;
  m.display.console = false;
  int n = 0;
  // The first two readings are 0.11 s apart and give 909 and the center count 1363. The later ones
  // advance by half a second, so the pause ends after a few reads.
  m.clock.readings = {1000.00, 1000.11, 2000.00};
  m.clock.next = ticking(2000.00, 0.5, &n);
  runStartup();
  EXPECT_TRUE(m.keyboard.prepared);
  EXPECT_TRUE(m.display.taken);
  EXPECT_EQ(m.display.stream, "Ber\x84knad f\x94rdr\x94jning f\x94r 1ms = 909 \r\n");
  EXPECT_EQ(timingProfile.centerCount, 1363);
  // Start-up must leave the port alone: the first pulse belongs to the code that runs after it.
  EXPECT_TRUE(m.port.writes.empty());
  EXPECT_EQ(m.keyboard.polls, 0);  // keys typed now wait for the control loop
}

TEST(Startup, EqualReadingsOnTheConsoleReportOnRowTwoAndWaitForAKey) {
  testing::FakeMachine m;
  // The fake keeps its console setting here, so the report lands in the screen cells and not in
  // the stream.
  m.clock.readings = {1000.00, 1000.00};
  EXPECT_EQ(m.runToExit(runStartup), 255);
  // The report begins with a line end, as in the stream form, which leaves row 1 blank.
  EXPECT_EQ(std::string(textScreen.row(1)), std::string(80, ' '));
  const std::string report = "Division by zero in module LPTSERVO at address 0C20:0058";
  EXPECT_EQ(std::string(textScreen.row(2)), report + std::string(80 - report.size(), ' '));
  const std::string hit = "Hit any key to return to system";
  EXPECT_EQ(std::string(textScreen.row(4)), hit + std::string(80 - hit.size(), ' '));
  EXPECT_EQ(m.keyboard.waits, 1);
  EXPECT_EQ(m.keyboard.discards, 2);
  // The check asks for at least one restore, so an exit path that restores twice still passes.
  EXPECT_GE(m.display.restores, 1);
  EXPECT_GE(m.keyboard.restores, 1);
  EXPECT_TRUE(m.port.writes.empty());
}

}  // namespace
}  // namespace lptservo
