// The 80 x 43 text screen: the model that every screen operation changes,
// and the operations themselves. The model is the single truth; a Display
// (display.h) shows it after each operation.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/text.h"

namespace lptservo {

inline constexpr int ScreenRows = 43;
inline constexpr int ScreenColumns = 80;
inline constexpr int ScrollRows = 42;  // rows 1..42 scroll; row 43 stays blank
inline constexpr unsigned char BlankCell = ' ';

struct TextScreen {
  // cells[row - 1][column - 1], code page 850 bytes.
  std::array<std::array<unsigned char, ScreenColumns>, ScreenRows> cells;
  int cursorRow = 1;     // 1..43
  int cursorColumn = 1;  // 1..81; 81: the row is full
  bool established = false;  // setTextScreen has run

  TextScreen() { blank(); }
  void blank();
  std::string_view row(int r) const {
    return {reinterpret_cast<const char*>(cells[r - 1].data()), ScreenColumns};
  }
};

// The one screen of the program.
extern TextScreen textScreen;

enum class LineEnd { endLine, stay };

void setTextScreen();
void clearScreen();
void moveCursor(int row, int column);
void printText(std::string_view text, LineEnd ending = LineEnd::endLine);
void printNumber(float value);
Text formatNumber(float value);
void restoreScreen();

// Console output of the failure report: bytes at the cursor, CR to column 1,
// LF to the next row (scrolling), shown on the screen when it has been taken
// over and written straight to standard output otherwise.
void writeConsoleOutput(std::string_view bytes);

// The model's own rules, without a display; the operations above use them.
namespace screen_model {
void endLine(TextScreen& s);
void write(TextScreen& s, std::string_view text, LineEnd ending);
void consoleWrite(TextScreen& s, std::string_view bytes);
}  // namespace screen_model

}  // namespace lptservo
