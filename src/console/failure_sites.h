// The places that can stop the program with a failure report, each with the
// code location the report shows. They are fixed, so that a user who reports
// "at address 0A10:0034" points at one place.
#pragma once

#include "console/machine.h"

namespace lptservo::failure_site {

inline constexpr CodeLocation SetTextScreen{0x0A10, 0x0034};
inline constexpr CodeLocation MoveCursor{0x0A10, 0x0112};
inline constexpr CodeLocation MeasureDivision{0x0C20, 0x0058};
inline constexpr CodeLocation MeasureOverflow{0x0C20, 0x0066};
inline constexpr CodeLocation ProfileOverflow{0x0C20, 0x00A4};
inline constexpr CodeLocation WidthOverflow{0x0E30, 0x0041};
inline constexpr CodeLocation CalibrationOverflow{0x0E50, 0x0079};

}  // namespace lptservo::failure_site
