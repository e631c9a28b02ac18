// The lever pictures as data, and drawing them over each other.
#include <gtest/gtest.h>

#include <string>

#include "fake_machine.h"
#include "ui/lever.h"

namespace lptservo {
namespace {

// A byte such as \xEF counts as one cell, so the last line is 12 ASCII characters plus one, 13 in
// all. Equal widths are what let one picture fully cover another.
TEST(LeverPictures, AreSevenLinesOfThirteenCellsOnTheSameBase) {
  for (const LeverEntry& e : leverPictures) {
    for (std::string_view line : e.picture) EXPECT_EQ(line.size(), 13u) << "position " << e.position;
    EXPECT_EQ(e.picture[5], "|   -----   |");
    EXPECT_EQ(e.picture[6], "`-----------\xEF");
  }
  EXPECT_EQ(leverPictures[0].position, -1);
  EXPECT_EQ(leverPictures[1].position, 0);
  EXPECT_EQ(leverPictures[2].position, 1);
  EXPECT_EQ(leverPictures[0].picture[4], ".---\\ \\  ---.");
  EXPECT_EQ(leverPictures[1].picture[1], leverPictures[1].picture[3]);
  EXPECT_EQ(leverPictures[2].picture[0], "          .-.");
}

class DrawLever : public ::testing::Test {
 protected:
  // Dots mark cells that were not touched, which a blank drawn by a picture would not show on a
  // cleared screen.
  void SetUp() override {
    setTextScreen();
    for (auto& row : textScreen.cells) row.fill('.');
  }
  // Takes 14 columns, one more than a picture is wide, so that a write past the right edge
  // replaces the dot in column 14.
  std::string rows9to15() const {
    std::string s;
    for (int r = 9; r <= 15; ++r) s += std::string(textScreen.row(r)).substr(0, 14) + "\n";
    return s;
  }
  testing::FakeMachine m;
};

TEST_F(DrawLever, EachPositionFillsRowsNineToFifteen) {
  const char* expected[] = {
      ".-.          .\n \\ \\         .\n  \\ \\        .\n   \\ \\       .\n"
      ".---\\ \\  ---..\n|   -----   |.\n`-----------\xEF.\n",
      "     .-.     .\n     | |     .\n     | |     .\n     | |     .\n"
      ".--- | | ---..\n|   -----   |.\n`-----------\xEF.\n",
      "          .-..\n         / / .\n        / /  .\n       / /   .\n"
      ".---  / /---..\n|   -----   |.\n`-----------\xEF.\n",
  };
  for (int i = 0; i < 3; ++i) {
    // Index 0, 1, 2 stands for position -1, 0, 1, in the order of leverPictures.
    drawLever(static_cast<float>(i - 1));
    EXPECT_EQ(rows9to15(), expected[i]) << "position " << i - 1;
    EXPECT_EQ(textScreen.cursorRow, 16);
    EXPECT_EQ(textScreen.cursorColumn, 1);
  }
  // The rows just above and below the picture must keep all 80 dots.
  EXPECT_EQ(std::string(textScreen.row(8)), std::string(80, '.'));
  EXPECT_EQ(std::string(textScreen.row(16)), std::string(80, '.'));
}

TEST_F(DrawLever, APictureDrawnOverAnotherLeavesNoTrace) {
  for (float first : {-1.0f, 1.0f}) {
    drawLever(first);
    drawLever(0);
    // The baseline comes from one neighbour only; the second round passes through both outer
    // positions before it returns to the middle.
    const std::string over = rows9to15();
    drawLever(-1);
    drawLever(1);
    drawLever(0);
    EXPECT_EQ(rows9to15(), over);
    for (int r = 9; r <= 15; ++r) {
      EXPECT_EQ(std::string(textScreen.row(r)).substr(0, 13),
                std::string(leverPictures[1].picture[r - 9]));
    }
  }
}

TEST_F(DrawLever, APositionThatIsNoneOfTheThreeOnlyMovesTheCursor) {
  moveCursor(30, 40);
  const auto before = textScreen.cells;
  // -0.0001f shows that positions are compared exactly, not rounded to the nearest picture. The
  // cursor still goes to row 9, column 1, where a picture would start.
  for (float p : {0.5f, 2.0f, -0.0001f}) {
    drawLever(p);
    EXPECT_EQ(textScreen.cells, before) << p;
    EXPECT_EQ(textScreen.cursorRow, 9);
    EXPECT_EQ(textScreen.cursorColumn, 1);
  }
  drawLever(-0.0f);  // equal to 0: the middle picture
  EXPECT_EQ(std::string(textScreen.row(9)).substr(0, 13), "     .-.     ");
}

}  // namespace
}  // namespace lptservo
