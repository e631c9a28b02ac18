// The three lever pictures and their drawing.
#include "ui/lever.h"

#include "console/text_screen.h"

namespace lptservo {
namespace {

// All three pictures share the base; its last byte, 0xEF, is code page
// 850's acute accent, closing the edge opposite the grave accent.
constexpr std::string_view BaseTop = "|   -----   |";
constexpr std::string_view BaseBottom = "`-----------\xEF";
constexpr std::string_view MiddleShaft = "     | |     ";

}  // namespace

const std::array<LeverEntry, 3> leverPictures = {{
    {-1,
     {".-.          ", " \\ \\         ", "  \\ \\        ", "   \\ \\       ",
      ".---\\ \\  ---.", BaseTop, BaseBottom}},
    {0, {"     .-.     ", MiddleShaft, MiddleShaft, MiddleShaft, ".--- | | ---.", BaseTop, BaseBottom}},
    {+1,
     {"          .-.", "         / / ", "        / /  ", "       / /   ",
      ".---  / /---.", BaseTop, BaseBottom}},
}};

void drawLever(float position) {
  moveCursor(LeverRow, LeverColumn);
  for (const LeverEntry& entry : leverPictures) {
    if (position == entry.position) {
      for (std::string_view line : entry.picture) printText(line);
      return;
    }
  }
}

}  // namespace lptservo
