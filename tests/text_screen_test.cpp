// The text screen: the display form of numbers, the fit rule, wrapping,
// line ends and the scroll area, and the screen operations' failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "console/text_screen.h"
#include "fake_machine.h"

namespace lptservo {
namespace {

// The shown text includes the first position, a space or a minus sign, and the closing space.
struct NumberCase {
  float value;
  const char* shown;
};

class FormatNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, GivesTheDisplayForm) {
  EXPECT_EQ(formatNumber(GetParam().value), GetParam().shown) << "value " << GetParam().value;
}

// Up to seven digits stay in plain form: 9999999 is plain, 10000000 turns to an exponent. Small
// values stay plain while seven decimals hold them, so .0000012 is plain but 1.2E-07, which needs
// eight, is not. Halves round up, as 2345678.5 to 2345679 shows. Some literals are rounded before
// formatNumber sees them: 9999999.5f is already 10000000 in single precision, and 1.5e-45f is the
// smallest subnormal float.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatNumber,
    ::testing::Values(NumberCase{0.0f, " 0 "}, NumberCase{7.0f, " 7 "}, NumberCase{-3.0f, "-3 "},
                      NumberCase{1234.0f, " 1234 "}, NumberCase{9999999.0f, " 9999999 "},
                      NumberCase{10000000.0f, " 1E+07 "}, NumberCase{12345678.0f, " 1.234568E+07 "},
                      NumberCase{16777216.0f, " 1.677722E+07 "}, NumberCase{1234567.5f, " 1234568 "},
                      NumberCase{2345678.5f, " 2345679 "}, NumberCase{123.456f, " 123.456 "},
                      NumberCase{0.5f, " .5 "}, NumberCase{-0.5f, "-.5 "},
                      NumberCase{1.0f / 3.0f, " .3333333 "}, NumberCase{0.0000001f, " .0000001 "},
                      NumberCase{0.00000012f, " 1.2E-07 "}, NumberCase{0.0000012f, " .0000012 "},
                      // Beyond the table: the sign of zero, carries, large and tiny values.
                      NumberCase{-0.0f, " 0 "}, NumberCase{9999999.5f, " 1E+07 "},
                      NumberCase{0.99999999f, " 1 "}, NumberCase{-16362.0f, "-16362 "},
                      NumberCase{3.0e38f, " 3E+38 "}, NumberCase{1.0e-30f, " 1E-30 "},
                      NumberCase{1.5e-45f, " 1.401298E-45 "}, NumberCase{100.0f, " 100 "},
                      NumberCase{0.1f, " .1 "}, NumberCase{12.5f, " 12.5 "}));

// A fresh machine with the 80 x 43 screen established.
class ScreenTest : public ::testing::Test {
 protected:
  // The member m is constructed before SetUp runs, so the screen is established on the fake
  // display. textScreen lives outside the fixture, so a test must not count on what an earlier one
  // left there.
  void SetUp() override { setTextScreen(); }
  std::string row(int r) const { return std::string(textScreen.row(r)); }
  // The text must be at most 80 bytes; a longer one would make the unsigned subtraction wrap
  // round.
  static std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }
  void expectCursor(int r, int c) const {
    EXPECT_EQ(textScreen.cursorRow, r);
    EXPECT_EQ(textScreen.cursorColumn, c);
  }
  testing::FakeMachine m;
};

// The escapes are single bytes, each taking one cell. The label fills 30 cells and " 1234 " six
// more. The label stays on its row, while the number's default line end moves the cursor to row 2.
TEST_F(ScreenTest, LabelAndNumberShareARow) {
  printText("Ber\x84knad f\x94rdr\x94jning f\x94r 1ms =", LineEnd::stay);
  printNumber(1234);
  EXPECT_EQ(row(1), padded("Ber\x84knad f\x94rdr\x94jning f\x94r 1ms = 1234 "));
  EXPECT_EQ(row(1).find_last_not_of(' '), 34u);  // 36 cells, the last a space
  expectCursor(2, 1);

  printText("steg", LineEnd::stay);
  printNumber(2);
  EXPECT_EQ(row(2), padded("steg 2 "));
}

TEST_F(ScreenTest, FullRowThenLineEndMovesDownOnce) {
  const std::string eighty(80, 'x');
  // The 80th byte does not move the cursor down by itself. If it did, the line end after it would
  // leave row 2 empty and the cursor on row 3.
  printText(eighty);
  EXPECT_EQ(row(1), eighty);
  expectCursor(2, 1);

  printText(eighty, LineEnd::stay);
  // Column 81 stands for a full row whose line has not ended yet. Printing can leave the cursor
  // there, but moveCursor refuses it as a target.
  expectCursor(2, 81);
  printText("y", LineEnd::stay);  // a byte at column 81 first ends the line
  EXPECT_EQ(row(3), padded("y"));
  expectCursor(3, 2);
}

TEST_F(ScreenTest, FitRuleEndsTheLineBeforeATextThatDoesNotFit) {
  struct Case {
    int column;
    int row;        // where the number lands
    int firstCell;  // and its first column
  };
  // " 1234 " takes six cells. From column 75 it fills 75 to 80 and fits; from 76 it would need
  // column 81, so it goes whole to row 2.
  for (Case c : {Case{76, 2, 1}, Case{75, 1, 75}}) {
    // Each case starts from a blank screen. The new object replaces the one SetUp established, so
    // the flag has to be set again by hand.
    textScreen = TextScreen{};
    textScreen.established = true;
    moveCursor(1, c.column);
    printNumber(1234);
    // Columns count from 1 and substr from 0, hence the minus one.
    EXPECT_EQ(std::string(textScreen.row(c.row)).substr(c.firstCell - 1, 6), " 1234 ")
        << "from column " << c.column;
    if (c.row == 2) {
      EXPECT_EQ(row(1), std::string(80, ' '));
    }
  }
}

TEST_F(ScreenTest, LongTextWrapsFromColumnOne) {
  // 100 bytes split into 80 on row 1 and 20 on row 2; the line end then puts the cursor on row 3.
  const std::string text = std::string(100, 'a');
  printText(text);
  EXPECT_EQ(row(1), std::string(80, 'a'));
  EXPECT_EQ(row(2), padded(std::string(20, 'a')));
  expectCursor(3, 1);

  // A long text that starts mid-row ends the line first, then wraps.
  moveCursor(5, 10);
  printText(text);
  // Row 5 stays blank: the text is not started in the free cells from column 10 on.
  EXPECT_EQ(row(5), std::string(80, ' '));
  EXPECT_EQ(row(6), std::string(80, 'a'));
}

TEST_F(ScreenTest, EmptyTextOnlyMovesTheCursor) {
  printText("abc");
  moveCursor(1, 1);
  printText("");
  // A line end erases nothing, so the text already on the row survives.
  EXPECT_EQ(row(1), padded("abc"));
  expectCursor(2, 1);
}

TEST_F(ScreenTest, LineEndOnRow42ScrollsRowsOneTo42Only) {
  for (int r = 1; r <= 42; ++r) {
    moveCursor(r, 1);
    // LineEnd::stay matters on row 42, where a line end would already scroll the rows being set
    // up.
    printText("row " + std::to_string(r), LineEnd::stay);
  }
  // The cells array counts from 0, so index 42 is row 43.
  textScreen.cells[42].fill('#');  // row 43, which the program never writes
  moveCursor(42, 1);
  printText("", LineEnd::endLine);
  EXPECT_EQ(row(1), padded("row 2"));
  EXPECT_EQ(row(41), padded("row 42"));
  EXPECT_EQ(row(42), std::string(80, ' '));
  EXPECT_EQ(row(43), std::string(80, '#'));
  expectCursor(42, 1);

  // A line end with the cursor on row 43 also scrolls and stays on row 42.
  moveCursor(43, 1);
  printText("", LineEnd::endLine);
  // The blank row 42 left by the first scroll has now moved up to row 41, which proves a second
  // scroll took place.
  EXPECT_EQ(row(41), std::string(80, ' '));
  EXPECT_EQ(row(43), std::string(80, '#'));
  expectCursor(42, 1);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryRowAndHomesTheCursor) {
  for (auto& r : textScreen.cells) r.fill('x');
  moveCursor(20, 30);
  clearScreen();
  for (int r = 1; r <= 43; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
  expectCursor(1, 1);
}

TEST_F(ScreenTest, MoveCursorChangesNoCellAndTouchesOnlyWhatIsWritten) {
  // Dots instead of blanks make an unwanted erase visible, both in the rest of row 9 and in row
  // 10, which the line end enters.
  for (auto& r : textScreen.cells) r.fill('.');
  moveCursor(9, 1);
  printText("0123456789abc");
  EXPECT_EQ(row(9), "0123456789abc" + std::string(67, '.'));
  EXPECT_EQ(row(10), std::string(80, '.'));
  expectCursor(10, 1);
}

TEST_F(ScreenTest, EveryOperationIsShownOnce) {
  // SetUp may already have presented the screen, so the test compares against a starting count.
  const int before = m.display.presents;
  printText("abc", LineEnd::stay);
  printNumber(5);
  clearScreen();
  EXPECT_EQ(m.display.presents, before + 3);
}

TEST_F(ScreenTest, MoveCursorOutsideTheScreenIsAnIllegalFunctionCall) {
  m.display.console = false;  // no key wait, the report goes to the stream
  m.keyboard.console = false;
  m.display.taken = false;
  struct Case {
    int row, column;
  };
  // The first four cases step just past one limit each, with the other coordinate valid; the last
  // breaks both.
  for (Case c : {Case{0, 1}, Case{44, 1}, Case{1, 0}, Case{1, 81}, Case{-5, 200}}) {
    // Without this, the report of an earlier case would satisfy the search below.
    m.display.stream.clear();
    const auto status = m.runToExit([&] { moveCursor(c.row, c.column); });
    EXPECT_EQ(status, 255) << c.row << "," << c.column;
    EXPECT_NE(m.display.stream.find("Illegal function call in module LPTSERVO at address"),
              std::string::npos);
  }
  for (Case c : {Case{1, 1}, Case{43, 80}}) {
    // An empty result means the call returned without ending the program, so both corners are
    // legal.
    EXPECT_EQ(m.runToExit([&] { moveCursor(c.row, c.column); }), std::nullopt);
  }
}

TEST(SetTextScreen, ADisplayThatCannotShow43RowsStopsWithoutTakingItOver) {
  testing::FakeMachine m;
  m.display.fits = false;
  m.display.console = false;
  m.keyboard.console = false;
  // The size check has to come before the display is taken over, so that the report can still go
  // to the stream.
  EXPECT_EQ(m.runToExit([] { setTextScreen(); }), 255);
  EXPECT_FALSE(m.display.taken);
  EXPECT_EQ(m.display.stream,
            "\r\nIllegal function call in module LPTSERVO at address 0A10:0034\r\n");
}

TEST(StreamForm, TextsAndNumbersAreBytesInOrderWithCrLf) {
  testing::FakeMachine m;
  m.display.console = false;
  setTextScreen();
  printText("Ber\x84knad =", LineEnd::stay);
  printNumber(909);
  clearScreen();
  moveCursor(9, 1);
  printText("");
  printText("\xEF", LineEnd::stay);
  // Clearing and moving the cursor add no bytes to the stream. The first CR LF ends the number's
  // line, the second comes from the empty text, and the last byte has none because it stays on its
  // line.
  EXPECT_EQ(m.display.stream, "Ber\x84knad = 909 \r\n\r\n\xEF");
}

}  // namespace
}  // namespace lptservo
