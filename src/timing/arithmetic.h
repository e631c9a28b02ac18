// Checked arithmetic: the program's numbers are single-precision values
// computed in double precision. A division by zero, an invalid operation or
// an overflow stops the program with its failure report.
#pragma once

#include <cfloat>
#include <cmath>

#include "console/machine.h"

namespace lptservo {

// Rounds to single precision; "Overflow" when the value is not finite there.
inline float toSingle(double value, CodeLocation where) {
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX))
    stopWithError("Overflow", where);
  return static_cast<float>(value);
}

// a / b; "Division by zero" for a non-zero a over zero, "Overflow" for 0/0.
inline double divide(double a, double b, CodeLocation where) {
  if (b == 0) stopWithError(a == 0 ? "Overflow" : "Division by zero", where);
  return a / b;
}

}  // namespace lptservo
