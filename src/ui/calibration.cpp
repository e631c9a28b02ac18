// The calibration screen, its three steps and the result.
#include "ui/calibration.h"

#include <string_view>

#include "console/failure_sites.h"
#include "console/machine.h"
#include "console/text_screen.h"
#include "timing/arithmetic.h"
#include "timing/pulse.h"
#include "timing/timing_profile.h"
#include "ui/control_loop.h"

namespace lptservo {

// Lets the operator trim three pulse widths and turns them into the profile's centre and
// deflection. Each pass polls one key, applies it and sends one frame, so the servo shows a change
// at once. The key is left in keyText, where runCalibration looks for the space that ends the
// step. The profile is changed only after all three steps.
std::array<float, 3> calibrationPoints = {0, 0, 0};
float stepSize = 0;

namespace {

constexpr std::array<std::string_view, 9> CalibrationLines = {
    "Kalibrering",
    "",
    "1: min",
    "2: center",
    "3: max",
    "",
    "+/- \x94ka minska",
    "1, 2, 3 :  1, 10 resp. 100 steg",
    "SPC klar",
};

struct StepSizeKey {
  char key;
  float size;
};
constexpr std::array<StepSizeKey, 3> StepSizeKeys = {{{'1', 1}, {'2', 10}, {'3', 100}}};

bool is(const Text& key, char c) { return key == charText(static_cast<unsigned char>(c)); }

// One pass of a step: the five key tests, then a frame with the point.
void calibrationPass(float& point) {
  keyText = pollKey();
  for (const StepSizeKey& k : StepSizeKeys) {
    if (is(keyText, k.key)) stepSize = k.size;
  }
  if (is(keyText, '+')) point = toSingle(static_cast<double>(point) + stepSize, failure_site::CalibrationOverflow);
  if (is(keyText, '-')) point = toSingle(static_cast<double>(point) - stepSize, failure_site::CalibrationOverflow);
  // The frame is sent for every key, the closing space included, and also when no key changed the
  // point.
  emitPulse(toSingle(static_cast<double>(timingProfile.loopsPerMs) * GapMs, failure_site::CalibrationOverflow),
            point);
}

}  // namespace

void runCalibration() {
  clearScreen();
  for (std::string_view line : CalibrationLines) printText(line);
  // Set once, so a size chosen in one step carries over to the next.
  stepSize = 1;
  for (int step = 1; step <= 3; ++step) {
    float& point = calibrationPoints[step - 1];
    // Each step starts from the centre that was in force before the calibration, not from the
    // point just set in step 2.
    point = timingProfile.centerCount;
    printText("steg", LineEnd::stay);
    printNumber(static_cast<float>(step));
    do {
      calibrationPass(point);
    } while (keyText != " ");
  }
  TimingProfile& p = timingProfile;
  // The new centre must be stored first, because both differences below are taken from it.
  p.centerCount = calibrationPoints[1];
  p.deflectionCount = toSingle(static_cast<double>(p.centerCount) - calibrationPoints[0],
                               failure_site::CalibrationOverflow);
  const float upper = toSingle(static_cast<double>(calibrationPoints[2]) - p.centerCount,
                               failure_site::CalibrationOverflow);
  // The smaller side wins, so that centre plus or minus the deflection stays within both end
  // points: 100, 150 and 190 give 50 and 40, and 40 is kept.
  if (upper < p.deflectionCount) p.deflectionCount = upper;
  printText("Center=", LineEnd::stay);
  printNumber(p.centerCount);
  printText("Utslag=", LineEnd::stay);
  printNumber(p.deflectionCount);
  printText("");
  printText("Tryck space");
  // No frames are sent during this wait, and other keys are discarded.
  while (pollKey() != " ") {
  }
}

}  // namespace lptservo
