// The main screen and the control loop: one keyboard poll and one servo
// frame per pass, forever; v, m and h move the lever, k calibrates, space
// redraws and Esc ends the program.
#pragma once

#include "console/text.h"

namespace lptservo {

extern float leverPosition;  // -1 left, 0 middle, +1 right
extern Text keyText;         // the text of the last keyboard poll

inline constexpr unsigned char EscKey = 27;

void drawMainScreen();
void handleKey();
// One pass: poll, keys, then a redraw (space) or a frame.
void runControlPass();
[[noreturn]] void runControlLoop();

// Width limit of the control loop's frames for the current lever position.
float leverWidthLimit();

}  // namespace lptservo
