// The machine services: the time of day, the failure report and its key
// wait, the normal end.
#include <gtest/gtest.h>

#include "console/failure_sites.h"
#include "console/machine.h"
#include "console/text_screen.h"
#include "fake_machine.h"

namespace lptservo {
namespace {

TEST(SecondsSinceMidnight, IsHundredthsOfTheDayInSinglePrecision) {
  struct Case {
    TimeOfDay time;
    float seconds;
  };
  // The expected values are the nearest floats, so the comparison can be exact. From 32768 the
  // step between floats is 1/256 s, and from 65536 it is 1/128 s. 18:12:16 is 64800 + 720 + 16 =
  // 65536 s, so one hundredth more comes out as 65536.0078125.
  for (Case c : {Case{{0, 0, 0, 0}, 0.0f}, Case{{0, 0, 1, 50}, 1.5f},
                 Case{{13, 45, 30, 27}, 49530.26953125f}, Case{{23, 59, 59, 99}, 86399.9921875f},
                 Case{{18, 12, 16, 0}, 65536.0f}, Case{{18, 12, 16, 1}, 65536.0078125f}}) {
    EXPECT_EQ(secondsSinceMidnight(c.time), c.seconds)
        << c.time.hours << ":" << c.time.minutes << ":" << c.time.seconds << "." << c.time.hundredths;
  }
  // Just after midnight is smaller than just before it.
  EXPECT_LT(secondsSinceMidnight({0, 0, 0, 1}), secondsSinceMidnight({23, 59, 59, 99}));
}

TEST(FailureReport, HasExactlyItsBytes) {
  EXPECT_EQ(failureReport("Overflow", {0x00AB, 0xC001}),
            "\r\nOverflow in module LPTSERVO at address 00AB:C001\r\n");
}

TEST(StopWithError, OnAStreamWritesTheReportAndDoesNotWait) {
  struct Case {
    bool inConsole, outConsole;
  };
  // The key wait needs both standard input and output to be the terminal.
  for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    // A fresh machine for each case starts the wait and restore counts at zero and the stream
    // empty.
    testing::FakeMachine m;
    m.keyboard.console = c.inConsole;
    m.display.console = c.outConsole;
    EXPECT_EQ(m.runToExit([] { stopWithError("Overflow", failure_site::WidthOverflow); }), 255);
    EXPECT_EQ(m.keyboard.waits, 0) << c.inConsole << c.outConsole;
    EXPECT_EQ(m.display.stream, "\r\nOverflow in module LPTSERVO at address 0E30:0041\r\n");
    // A lower bound is enough here: restoring more than once is allowed, leaving the terminal
    // unrestored is not.
    EXPECT_GE(m.keyboard.restores, 1);
    EXPECT_GE(m.display.restores, 1);
    EXPECT_TRUE(m.port.writes.empty());
  }
}

TEST(StopWithError, OnTheConsoleWaitsForOneKeyAfterTheReport) {
  testing::FakeMachine m;
  // Start with the display taken, so that the check at the end shows the stop gave it back.
  m.display.taken = true;
  EXPECT_EQ(m.runToExit([] { stopWithError("Overflow", failure_site::WidthOverflow); }), 255);
  EXPECT_EQ(m.keyboard.waits, 1);
  EXPECT_EQ(m.keyboard.discards, 2);
  const std::string hit = "Hit any key to return to system";
  // The row may hold more than the prompt, so just its start is compared.
  EXPECT_EQ(std::string(textScreen.row(4)).substr(0, hit.size()), hit);
  EXPECT_EQ(textScreen.cursorRow, 5);
  EXPECT_FALSE(m.display.taken);
}

TEST(EndProgram, RestoresAndEndsWithZero) {
  testing::FakeMachine m;
  m.display.taken = true;
  EXPECT_EQ(m.runToExit([] { endProgram(); }), 0);
  EXPECT_FALSE(m.display.taken);
  EXPECT_EQ(m.keyboard.restores, 1);
  EXPECT_TRUE(m.display.stream.empty());
  EXPECT_TRUE(m.port.writes.empty());
}

TEST(PollKey, TheEndOfRedirectedInputEndsTheProgramNormally) {
  testing::FakeMachine m;
  m.keyboard.console = false;
  // Two keys are queued. The third poll meets the end of the input and leaves with status 0
  // instead of returning a key.
  m.keys({"v", "h"});
  EXPECT_EQ(pollKey(), "v");
  EXPECT_EQ(pollKey(), "h");
  EXPECT_EQ(m.runToExit([] { pollKey(); }), 0);
}

}  // namespace
}  // namespace lptservo
