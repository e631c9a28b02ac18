// The calibration: the operator trims the pulse widths of the servo's
// minimum, centre and maximum while the servo follows live, and the centre
// and the deflection of the timing profile are set from them.
#pragma once

#include <array>

namespace lptservo {

// Delay-loop limits of the minimum, the centre and the maximum
// (calibrationPoints[0] is point 1).
extern std::array<float, 3> calibrationPoints;
extern float stepSize;

void runCalibration();

}  // namespace lptservo
