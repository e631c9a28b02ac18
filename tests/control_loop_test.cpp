// The control loop and the calibration against scripted keys, a scripted
// profile and the recording fake port: frame widths pass by pass, the
// screens, the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/text_screen.h"
#include "fake_machine.h"
#include "timing/timing_profile.h"
#include "ui/calibration.h"
#include "ui/control_loop.h"

namespace lptservo {
namespace {

using Widths = std::vector<std::int64_t>;
const Text Esc = charText(27);
const Text Space = " ";

class ControlLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextScreen();
    timingProfile = {20, 360, 30, 10};  // loopsPerMs, frame, centre, deflection
  }
  int run() {
    auto status = m.runToExit(runControlLoop);
    EXPECT_TRUE(status.has_value());
    return status.value_or(-1);
  }
  // Passes of each frame's pulse (width limit + 1).
  Widths widths() const {
    Widths w;
    for (const auto& f : m.port.frames()) w.push_back(f.widthPasses);
    return w;
  }
  std::string row(int r) const {
    const std::string s(textScreen.row(r));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  std::vector<std::string> rows(int from, int to) const {
    std::vector<std::string> out;
    for (int r = from; r <= to; ++r) out.push_back(row(r));
    return out;
  }
  testing::FakeMachine m;
};

TEST_F(ControlLoop, LeverKeysSetTheWidthOfTheSamePassOn) {
  m.keys({"", "v", "", "h", "m", "v", "v", Esc});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(widths(), (Widths{31, 21, 21, 41, 31, 21, 21, 21}));
  for (const auto& f : m.port.frames()) EXPECT_EQ(f.gapPasses, 361);
  EXPECT_EQ(leverPosition, -1);
}

TEST_F(ControlLoop, MainScreenIsDrawnWithTheMiddleLeverAndTheSignalLow) {
  m.keys({Esc});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(1, 16), (std::vector<std::string>{
                             "Servostyrning", "", "K: kalibrera", "V: spak \x86t v\x84nster",
                             "M: spak i mitten", "H: spak \x86t h\x94ger", "", "",
                             "     .-.", "     | |", "     | |", "     | |", ".--- | | ---.",
                             "|   -----   |", "`-----------\xEF", ""}));
  // The redraw's 0, then the one frame of the Esc pass.
  ASSERT_EQ(m.port.writes.size(), 3u);
  EXPECT_EQ(m.port.writes[0].value, 0);
  EXPECT_EQ(widths(), (Widths{31}));
}

TEST_F(ControlLoop, KeysOutsideTheTableChangeNothing) {
  m.keys({"V", "K", "M", "H", "1", "+", extendedKey(72), extendedKey(59), charText(3),
          Text(2, '\0'), "\x1b[A", "vv", Esc});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(widths(), Widths(13, 31));
  EXPECT_EQ(leverPosition, 0);
}

TEST_F(ControlLoop, SpaceRedrawsWithoutAFrameAndKeepsThePosition) {
  m.keys({"h", Space, Esc});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(widths(), (Widths{41, 41}));
  // 0 from the first drawing, h's frame, the redraw's 0, Esc's frame.
  std::vector<int> bytes;
  for (const auto& w : m.port.writes) bytes.push_back(w.value);
  EXPECT_EQ(bytes, (std::vector<int>{0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(row(9), "          .-.");
  EXPECT_EQ(row(1), "Servostyrning");
}

TEST_F(ControlLoop, LeverKeyRedrawsOnlyThePicture) {
  m.keys({"v", Esc});
  const int before = m.display.presents;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(9), ".-.");
  EXPECT_EQ(row(13), ".---\\ \\  ---.");
  // clearScreen + 8 lines + 7 picture lines, then 7 for the lever key.
  EXPECT_EQ(m.display.presents - before, 16 + 7);
}

TEST_F(ControlLoop, TheEndOfRedirectedInputEndsWithoutAnotherFrame) {
  m.keyboard.console = false;
  m.keys({"v", "h"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(widths(), (Widths{21, 41}));
}

// The calibration, entered with k from the control loop.
class Calibration : public ControlLoop {
 protected:
  void SetUp() override {
    setTextScreen();
    timingProfile = {2000, 36000, 3000, 1000};
  }
  void press(const Text& key, int times = 1) {
    for (int i = 0; i < times; ++i) m.keyboard.keys.push_back(key);
  }
};

TEST_F(Calibration, WorkedExampleSetsCentreAndTheSmallerHalfRange) {
  press("k");
  press("3"), press("-", 10), press(Space);  // step 1: 2000
  press("1"), press("+", 10), press(Space);  // step 2: 3010
  press("3"), press("+", 7), press(Space);   // step 3: 3700
  press("x"), press(Esc), press(Space);      // the final wait: only space counts
  press("h"), press("v"), press(Esc);
  EXPECT_EQ(run(), 0);

  EXPECT_EQ(calibrationPoints, (std::array<float, 3>{2000, 3010, 3700}));
  EXPECT_EQ(timingProfile.centerCount, 3010);
  EXPECT_EQ(timingProfile.deflectionCount, 690);
  EXPECT_EQ(timingProfile.frameCount, 36000);
  EXPECT_EQ(timingProfile.loopsPerMs, 2000);

  // The k pass runs the calibration and ends in the redraw, without a
  // frame of its own; every pass of a step has one, the space's included.
  Widths expected;
  for (int i = 0; i <= 10; ++i) expected.push_back(3001 - 100 * i);  // "3", then "-" x 10
  expected.push_back(2001);
  for (int i = 0; i <= 10; ++i) expected.push_back(3001 + i);  // "1", then "+" x 10
  expected.push_back(3011);
  for (int i = 0; i <= 7; ++i) expected.push_back(3001 + 100 * i);  // "3", then "+" x 7
  expected.push_back(3701);
  expected.insert(expected.end(), {3701, 2321, 2321});  // h, v, Esc after the redraw
  EXPECT_EQ(widths(), expected);

  // Back on the main screen with the current (left) picture.
  EXPECT_EQ(row(1), "Servostyrning");
  EXPECT_EQ(row(9), ".-.");
}

TEST_F(Calibration, ScreenShowsTheStepsAndTheResult) {
  press("k");
  press("3"), press("-", 10), press(Space);
  press("1"), press("+", 10), press(Space);
  press("3"), press("+", 7), press(Space);
  m.keyboard.endWhenEmpty = true;  // the input ends during the final wait
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(1, 17), (std::vector<std::string>{
                             "Kalibrering", "", "1: min", "2: center", "3: max", "",
                             "+/- \x94ka minska", "1, 2, 3 :  1, 10 resp. 100 steg", "SPC klar",
                             "steg 1", "steg 2", "steg 3", "Center= 3010", "Utslag= 690", "",
                             "Tryck space", ""}));
  EXPECT_EQ(std::string(textScreen.row(13)).substr(0, 13), "Center= 3010 ");
  EXPECT_EQ(std::string(textScreen.row(14)).substr(0, 12), "Utslag= 690 ");
}

TEST_F(Calibration, EdgeCasesFollowTheFormulas) {
  struct Case {
    const char* name;
    std::vector<Text> keys;  // after k, through the third space
    float center, deflection;
  };
  const std::vector<Case> cases = {
      {"three spaces only", {Space, Space, Space}, 3000, 0},
      {"minimum above the centre", {"+", Space, Space, "2", "+", Space}, 3000, -1},
      {"maximum below the centre", {"3", "-", Space, Space, "-", Space}, 3000, -100},
      {"Esc and lever keys are ignored", {Esc, "v", "h", "k", Space, Esc, Space, "m", Space}, 3000, 0},
  };
  for (const Case& c : cases) {
    testing::FakeMachine fresh;
    setTextScreen();
    timingProfile = {2000, 36000, 3000, 1000};
    fresh.keys({"k"});
    for (const Text& k : c.keys) fresh.keyboard.keys.push_back(k);
    fresh.keys({Space, Esc});
    EXPECT_EQ(fresh.runToExit(runControlLoop), 0) << c.name;
    EXPECT_EQ(timingProfile.centerCount, c.center) << c.name;
    EXPECT_EQ(timingProfile.deflectionCount, c.deflection) << c.name;
    EXPECT_EQ(std::string(textScreen.row(1)).substr(0, 13), "Servostyrning") << c.name;
  }
}

TEST_F(Calibration, NegativeResultsAreShownWithTheirSign) {
  press("k");
  press(Space), press("3"), press("-", 34), press(Space), press("+"), press(Space);
  // Leave the result screen on view: the input ends in the final wait.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(13), "Center=-400");
  EXPECT_EQ(row(14), "Utslag=-3400");
}

TEST_F(Calibration, StepSizeStartsAtOneEveryTime) {
  press("k"), press("3"), press(Space), press(Space), press(Space), press(Space);
  press("k"), press("+"), press(Space), press(Space), press(Space), press(Space);
  press(Esc);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(calibrationPoints[0], 3001);  // +1, not +100
  EXPECT_EQ(stepSize, 1);
}

TEST_F(Calibration, TheFinalWaitEmitsNoFramesAndStoresNoKey) {
  press("k"), press(Space), press(Space), press(Space);
  press("v"), press("q"), press(Space);
  press(Esc);
  EXPECT_EQ(run(), 0);
  // Three frames in the steps, then Esc's; the v of the wait moved nothing.
  EXPECT_EQ(widths(), (Widths{3001, 3001, 3001, 3001}));
  EXPECT_EQ(leverPosition, 0);
}

}  // namespace
}  // namespace lptservo
