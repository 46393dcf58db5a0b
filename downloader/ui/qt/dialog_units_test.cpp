#include "downloader/ui/qt/dialog_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravik {
namespace {

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int number, numerator, denominator, result;
  };
  const Case cases[] = {
      {10, 6, 4, 15},
      {7, 6, 4, 11},
      {5, 6, 4, 8},
      {1, 1, 2, 1},
      {-1, 1, 2, -1},
      {-7, 6, 4, -11},
      {7, -6, 4, -11},
      {7, 6, -4, -11},
      {3, 13, 8, 5},
      {0, 9, 4, 0},
      {100, 0, 4, 0},
      {5, 5, 0, 0},
      {40000, 60000, 3, 800'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

TEST(DialogUnits, AverageWidthOfTheFiftyTwoLetters) {
  // A font whose letters take 6.5 pixels on average counts as 7 wide, 6.4 as 6.
  EXPECT_EQ(AverageCharWidth(338), 7);
  EXPECT_EQ(AverageCharWidth(333), 6);
  EXPECT_EQ(AverageCharWidth(312), 6);
  EXPECT_EQ(AverageCharWidth(0), 0);
}

TEST(DialogUnits, TemplateRectanglesInPixels) {
  struct Case {
    DialogRect rect;
    DialogBaseUnits base;
    PixelRect pixels;
  };
  const Case cases[] = {
      // The port dialog's OK button in the classic 6 x 13 cell, and in larger ones.
      {{10, 52, 50, 14}, {6, 13}, {15, 85, 75, 23}},
      {{10, 52, 50, 14}, {8, 16}, {20, 104, 100, 28}},
      // The download dialog's percentage label: a quarter and an eighth of a cell.
      {{176, 47, 18, 9}, {7, 15}, {308, 88, 32, 17}},
      {{0, 0, 1, 1}, {7, 15}, {0, 0, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToPixels(c.rect, c.base), c.pixels) << c.rect.x << "," << c.rect.y;
  }
}

TEST(DialogUnits, AStaticWidensToItsTextOnItsFreeSideWithinItsRoom) {
  using A = TextAlignment;
  struct Case {
    PixelRect rect;
    int textWidth;
    TextAlignment alignment;
    PixelSpan room;
    PixelRect result;
  };
  // The rooms end at the client area's edge, 352 pixels wide or 120.
  const Case cases[] = {
      {{308, 88, 32, 17}, 30, A::Right, {0, 352}, {308, 88, 32, 17}},  // fits: as the template says
      {{308, 88, 32, 17}, 34, A::Right, {0, 352}, {306, 88, 34, 17}},  // grows to the left
      // "100%" beside its bar, which ends at 307: kept two pixels off it, so it grows right.
      {{308, 88, 32, 17}, 34, A::Right, {309, 352}, {309, 88, 34, 17}},
      {{308, 88, 32, 17}, 30, A::Right, {309, 352}, {308, 88, 32, 17}},  // fits: untouched
      {{10, 5, 40, 17}, 50, A::Left, {0, 120}, {10, 5, 50, 17}},         // grows to the right
      {{10, 5, 40, 17}, 50, A::Left, {0, 55}, {5, 5, 50, 17}},           // a neighbour on the right
      {{40, 5, 40, 17}, 50, A::Centre, {0, 120}, {35, 5, 50, 17}},       // both ways
      {{80, 5, 40, 17}, 70, A::Left, {0, 120}, {50, 5, 70, 17}},         // stopped by the right edge
      {{2, 5, 10, 17}, 30, A::Right, {0, 120}, {0, 5, 30, 17}},          // stopped by the left edge
      // Wider than the room: the text is not cut, the client area is the limit.
      {{40, 5, 40, 17}, 90, A::Centre, {30, 100}, {15, 5, 90, 17}},
      {{0, 5, 10, 17}, 200, A::Centre, {0, 120}, {0, 5, 120, 17}},  // never wider than the dialog
  };
  for (const Case& c : cases) {
    const int clientWidth = c.room.right > 120 ? 352 : 120;
    EXPECT_EQ(WidenToFit(c.rect, c.textWidth, c.alignment, c.room, clientWidth), c.result)
        << c.rect.x << " " << c.textWidth;
  }
}

TEST(DialogUnits, AStaticsRoomEndsAGapBeforeTheControlsBesideIt) {
  const PixelRect label{308, 88, 32, 17};
  struct Case {
    std::vector<PixelRect> others;
    PixelSpan room;
  };
  const Case cases[] = {
      {{}, {0, 352}},
      {{{11, 82, 296, 28}}, {309, 352}},                    // the bar on its left
      {{{11, 82, 296, 28}, {100, 82, 150, 28}}, {309, 352}},  // the nearest one counts
      {{{11, 120, 296, 28}}, {0, 352}},                     // a bar in another row
      {{{345, 80, 20, 10}}, {0, 343}},                      // something on its right
      {{{300, 80, 20, 20}}, {0, 352}},                      // overlapping it already: ignored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowRoom(label, c.others, 2, 352), c.room) << c.others.size();
  }
}

TEST(DialogUnits, DropDownListShowsWhatFitsBelowTheClosedControl) {
  EXPECT_EQ(DropDownItems(140, 24, 15), 7);
  EXPECT_EQ(DropDownItems(30, 24, 15), 1);  // too short for one: one all the same
  EXPECT_EQ(DropDownItems(140, 24, 0), 1);
}

}  // namespace
}  // namespace dravik
