// Byte texts: every text the program shows or compares is a string of code
// page 850 bytes. Key texts are texts too (see keyboard.h).
#pragma once

#include <string>
#include <string_view>

namespace lptservo {

using Text = std::string;

// A text of one byte, for the key comparisons.
inline Text charText(unsigned char c) { return Text(1, static_cast<char>(c)); }

}  // namespace lptservo
