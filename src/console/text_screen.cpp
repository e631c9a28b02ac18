// The text screen model and its operations: cells, cursor, the fit rule,
// line ends scrolling rows 1..42, and the display form of numbers.
#include "console/text_screen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/failure_sites.h"
#include "console/machine.h"

namespace lptservo {

// Holds the one screen model and the operations that change it. Printing goes through
// screen_model, which places bytes, wraps and scrolls without knowing of a display; the public
// operation then hands the whole model to the installed machine's display. A machine must
// therefore be installed before any of the operations that show something. Numbers become text in
// formatNumber and take the same path.
TextScreen textScreen;

void TextScreen::blank() {
  for (auto& r : cells) r.fill(BlankCell);
  cursorRow = 1;
  cursorColumn = 1;
}

namespace screen_model {

// Row 43 is treated as row 42, so a line end on either scrolls rows 1 to 42 and leaves the cursor
// on row 42; row 43 itself is not moved or cleared.
void endLine(TextScreen& s) {
  s.cursorColumn = 1;
  if (s.cursorRow == ScreenRows) s.cursorRow = ScrollRows;
  if (s.cursorRow == ScrollRows) {
    for (int r = 1; r < ScrollRows; ++r) s.cells[r - 1] = s.cells[r];
    s.cells[ScrollRows - 1].fill(BlankCell);
  } else {
    ++s.cursorRow;
  }
}

namespace {
void putByte(TextScreen& s, unsigned char b) {
  // The wrap waits for the next byte. A text of exactly 80 bytes leaves the cursor at column 81,
  // and its own line end then moves down one row, not two.
  if (s.cursorColumn > ScreenColumns) endLine(s);
  s.cells[s.cursorRow - 1][s.cursorColumn - 1] = b;
  ++s.cursorColumn;
}
}  // namespace

void write(TextScreen& s, std::string_view text, LineEnd ending) {
  const int cellsLeft = ScreenColumns + 1 - s.cursorColumn;
  // A text that does not fit in the rest of the row starts on a new one: at column 75 six cells
  // are left, so seven bytes move down. At column 1 a move would gain nothing, and a longer text
  // wraps in putByte.
  if (s.cursorColumn != 1 && static_cast<int>(text.size()) > cellsLeft) endLine(s);
  for (char c : text) putByte(s, static_cast<unsigned char>(c));
  if (ending == LineEnd::endLine) endLine(s);
}

void consoleWrite(TextScreen& s, std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\r') {
      s.cursorColumn = 1;
    } else if (c == '\n') {
      const int column = s.cursorColumn;
      endLine(s);
      // LF keeps the column, but a full row's 81 becomes 1, since keeping it would make the next
      // byte end the line a second time.
      s.cursorColumn = column > ScreenColumns ? 1 : column;
    } else {
      putByte(s, static_cast<unsigned char>(c));
    }
  }
}

}  // namespace screen_model

namespace {

Display& display() { return *machine().display; }

void present() { display().present(textScreen); }

}  // namespace

void setTextScreen() {
  Display& d = display();
  // A repeated call must not blank a screen already in use.
  if (textScreen.established) return;
  if (!d.canShowScreen()) stopWithError("Illegal function call", failure_site::SetTextScreen);
  textScreen.blank();
  textScreen.established = true;
  d.takeOver();
  present();
}

void clearScreen() {
  textScreen.blank();
  present();
}

void moveCursor(int row, int column) {
  // Column 81 is a state that only printing reaches; it cannot be asked for here.
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns)
    stopWithError("Illegal function call", failure_site::MoveCursor);
  textScreen.cursorRow = row;
  textScreen.cursorColumn = column;
}

void printText(std::string_view text, LineEnd ending) {
  screen_model::write(textScreen, text, ending);
  display().streamText(text);
  if (ending == LineEnd::endLine) display().streamLineEnd();
  present();
}

void printNumber(float value) { printText(formatNumber(value), LineEnd::endLine); }

// Gives a minus sign or a space, up to seven significant digits and a closing space. Zero of
// either sign gives " 0 ".
Text formatNumber(float value) {
  Text out(1, std::signbit(value) && value != 0 ? '-' : ' ');
  if (value == 0) return out + "0 ";
  if (!std::isfinite(value)) return out + (std::isnan(value) ? "NaN " : "Inf ");

  // The exact decimal expansion: a float has at most 112 significant digits.
  char expansion[160];
  // 121 digits are more than a float can need, so snprintf does no rounding of its own and the
  // eighth digit below alone decides the rounding.
  std::snprintf(expansion, sizeof expansion, "%.120e", std::fabs(static_cast<double>(value)));
  // expansion is "d.ddd...e±XX"
  std::string digits;
  digits += expansion[0];
  const char* p = expansion + 2;
  while (*p != 'e') digits += *p++;
  int exponent10 = std::atoi(p + 1);  // of the first digit

  // Seven significant digits, halves away from zero.
  std::string kept = digits.substr(0, 7);
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      // All seven digits were nines. The float nearest 0.01 is 0.00999999977..., which becomes
      // 1000000 with the exponent raised from -3 to -2 and is shown as .01.
      kept = "1000000";
      ++exponent10;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();

  const int n = static_cast<int>(kept.size());
  const int e = exponent10 - (n - 1);  // rounded magnitude is kept x 10^e
  // n + e is the number of digits before the point and -e the number of decimals; more than seven
  // of either selects the E form. 1500 is kept as 15 with e = 2 and printed in full, while
  // 10000000 has n + e = 8 and becomes 1E+07.
  if (n + e <= 7 && e >= -7) {
    if (e >= 0) {
      out += kept + std::string(e, '0');
    } else if (n + e > 0) {
      out += kept.substr(0, n + e) + "." + kept.substr(n + e);
    } else {
      out += "." + std::string(-(n + e), '0') + kept;
    }
  } else {
    out += kept[0];
    if (n > 1) out += "." + kept.substr(1);
    const int shown = e + n - 1;
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", shown < 0 ? '-' : '+', std::abs(shown));
    out += tail;
  }
  return out + " ";
}

void restoreScreen() { display().restore(); }

void writeConsoleOutput(std::string_view bytes) {
  Display& d = display();
  if (d.takenOver()) {
    screen_model::consoleWrite(textScreen, bytes);
    present();
  } else {
    d.rawOutput(bytes);
  }
}

}  // namespace lptservo
