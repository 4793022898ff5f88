// The screen primitives over screen memory.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "ui/screen.h"

namespace {

using ui_test::Machine;

// Attribute 368 is 0x170, of which the cells keep only 0x70. From column 78 three characters fit
// before the row ends at 80, so the last two land in columns 1 and 2 of the next row, and column 3
// must stay as it was.
TEST(Screen, RunsWrapToTheNextRowAndUseTheLowAttributeByte) {
  Machine m;
  ui::PrintAt(m.state, "HELLO", 78, 3, 368);
  EXPECT_EQ(m.Text(78, 3, 3), "HEL");
  EXPECT_EQ(m.Text(1, 4, 2), "LO");
  EXPECT_EQ(m.pc.screen.Attr(80, 3), 0x70);
  EXPECT_EQ(m.pc.screen.Attr(2, 4), 0x70);
  EXPECT_NE(m.pc.screen.Attr(3, 4), 0x70);

  ui::SetAttributes(m.state, 3, 80, 1, 31);
  EXPECT_EQ(m.pc.screen.Attr(80, 1), 0x1F);
  EXPECT_EQ(m.pc.screen.Attr(2, 2), 0x1F);
  EXPECT_EQ(m.pc.screen.Char(80, 1), 'a' + 79 % 26);  // characters stay
}

TEST(Screen, TwoThousandBlanksFillTheScreen) {
  Machine m;
  ui::PrintAt(m.state, std::string(platform::kScreenCells, ' '), 1, 1, 0x17);
  for (int i = 0; i < platform::kScreenCells; ++i) {
    ASSERT_EQ(m.pc.screen.cells[i * 2], ' ');
    ASSERT_EQ(m.pc.screen.cells[i * 2 + 1], 0x17);
  }
}

// Cells outside the grid are skipped one by one, not the run as a whole: of "XY" at 80, 25 the X
// is drawn, and of the "XYZ" that begins two cells early the Z lands in the first cell. before[2]
// is the character byte of the second cell.
TEST(Screen, RunsBeyondTheGridAreDropped) {
  Machine m;
  const auto before = m.pc.screen.cells;
  ui::PrintAt(m.state, std::string(300, 'X'), 1, 26, 0x1F);
  ui::PrintAt(m.state, "XY", 80, 25, 0x1F);
  ui::SetAttributes(m.state, 500, 70, 25, 0x1F);
  ui::PrintAt(m.state, "XYZ", -1, 1, 0x1F);  // two cells before the grid
  EXPECT_EQ(m.pc.screen.Char(80, 25), 'X');
  EXPECT_EQ(m.pc.screen.Char(1, 1), 'Z');
  EXPECT_EQ(m.pc.screen.Char(2, 1), before[2]);
}

TEST(Screen, SavedRectangleComesBackInPlaceOrElsewhere) {
  Machine m;
  const auto before = m.pc.screen.cells;
  ui::RectBuffer saved;
  ui::SaveRect(m.state, 5, 3, 10, 4, saved);
  ASSERT_EQ(saved.size(), 10u * 4 * 2);
  // 400 characters overwrite rows 3 to 7 in full, so the '#' still in column 4 later shows that
  // the restore kept to its rectangle.
  ui::PrintAt(m.state, std::string(400, '#'), 1, 3, 0x4E);
  ui::RestoreRect(m.state, 5, 3, 10, 4, saved);
  for (int row = 3; row <= 6; ++row) {
    for (int column = 5; column <= 14; ++column) {
      ASSERT_EQ(m.pc.screen.Char(column, row), before[platform::TextScreen::Offset(column, row)]);
    }
  }
  EXPECT_EQ(m.pc.screen.Char(4, 3), '#');

  ui::RestoreRect(m.state, 60, 20, 10, 4, saved);
  EXPECT_EQ(m.pc.screen.Char(60, 20), before[platform::TextScreen::Offset(5, 3)]);
  EXPECT_EQ(m.pc.screen.Attr(69, 23), before[platform::TextScreen::Offset(14, 6) + 1]);
}

TEST(Screen, MonochromeOnlyForTheTwoMonochromeAdapters) {
  Machine m;
  for (int16_t adapter = 1; adapter <= 11; ++adapter) {
    m.state.AdapterClass = adapter;
    EXPECT_EQ(ui::IsMonochrome(m.state), adapter == 1 || adapter == 2) << adapter;
  }
  // The PC's own adapter number is a separate field from the state's AdapterClass, which the loop
  // has left at 11.
  m.pc.machine.adapter_class = 2;
  EXPECT_EQ(platform::MeasureDisplay(m.pc.machine), 2);
}

// Zero and negative codes are results like the others; zero does not stand for "no key".
TEST(Screen, ReadKeyPassesCodesThrough) {
  Machine m;
  m.Keys({0, 13, 27, -72, -59});
  for (int16_t expected : {0, 13, 27, -72, -59}) EXPECT_EQ(ui::ReadKey(m.state), expected);
}

}  // namespace
