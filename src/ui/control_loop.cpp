// The main screen, its key table and the pass of the control loop.
#include "ui/control_loop.h"

#include <array>
#include <string_view>

#include "console/failure_sites.h"
#include "console/machine.h"
#include "console/text_screen.h"
#include "timing/arithmetic.h"
#include "timing/pulse.h"
#include "timing/timing_profile.h"
#include "ui/calibration.h"
#include "ui/lever.h"

namespace lptservo {

float leverPosition = 0;
Text keyText;

namespace {

// Rows 1..8 of the main screen; the lever picture follows at row 9.
constexpr std::array<std::string_view, 8> MainScreenLines = {
    "Servostyrning",
    "",
    "K: kalibrera",
    "V: spak \x86t v\x84nster",
    "M: spak i mitten",
    "H: spak \x86t h\x94ger",
    "",
    "",
};

struct LeverKey {
  char key;
  float position;
};

// The lever keys, tested after "k" in this order.
constexpr std::array<LeverKey, 3> LeverKeys = {{{'v', -1}, {'h', +1}, {'m', 0}}};

}  // namespace

void drawMainScreen() {
  clearScreen();
  for (std::string_view line : MainScreenLines) printText(line);
  drawLever(leverPosition);
  writePort(ParallelDataPort, 0);
}

void handleKey() {
  if (keyText == "k") runCalibration();
  for (const LeverKey& lever : LeverKeys) {
    if (keyText == charText(static_cast<unsigned char>(lever.key))) {
      leverPosition = lever.position;
      drawLever(leverPosition);
    }
  }
}

float leverWidthLimit() {
  return toSingle(static_cast<double>(leverPosition) * timingProfile.deflectionCount +
                      timingProfile.centerCount,
                  failure_site::WidthOverflow);
}

void runControlPass() {
  keyText = pollKey();
  if (!keyText.empty()) handleKey();
  if (keyText == " ") {
    drawMainScreen();
    return;
  }
  emitPulse(timingProfile.frameCount, leverWidthLimit());
  if (keyText == charText(EscKey)) endProgram();
}

void runControlLoop() {
  drawMainScreen();
  for (;;) runControlPass();
}

}  // namespace lptservo
