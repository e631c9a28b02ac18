// The lever picture: seven lines of thirteen cells at rows 9..15 of the main
// screen, one picture for each lever position.
#pragma once

#include <array>
#include <string_view>

namespace lptservo {

inline constexpr int LeverRow = 9;
inline constexpr int LeverColumn = 1;
inline constexpr int LeverLines = 7;
inline constexpr int LeverWidth = 13;

using LeverPicture = std::array<std::string_view, LeverLines>;

struct LeverEntry {
  float position;
  LeverPicture picture;
};

// The pictures, in the order the position is compared with them.
extern const std::array<LeverEntry, 3> leverPictures;

// Draws the picture for `position`: the cursor moves to row 9, column 1,
// and a position that is none of -1, 0, +1 draws nothing.
void drawLever(float position);

}  // namespace lptservo
