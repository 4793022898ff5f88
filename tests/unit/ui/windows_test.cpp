// Placement, frames, shadow, animation and the window stack on a bare machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "ui/commands.h"
#include "ui/frames.h"
#include "ui/screen.h"
#include "ui/windows.h"

namespace {

using ui_test::Machine;

struct PlacementCase {
  int16_t column, row;
  int width, height;
  int16_t placed_column, placed_row;
};

// The frame adds four columns and two rows to the text area, the shadow two more columns and a
// row. Zero centres its own axis: width 20 gives (80 - 24) / 2 = 28, height 3 gives (25 - 5) / 2 =
// 10. Other positions are pushed back until frame and shadow fit: column 70 becomes 80 - 26 + 1 =
// 55, and row 20 becomes 19, which leaves row 25 free. The lower limit of 1 wins when a box is too
// large.
TEST(Windows, PlacementCentresAndClamps) {
  const PlacementCase cases[] = {
      {0, 0, 20, 3, 28, 10},    // centred
      {0, 0, 36, 3, 20, 10},    // the English message box
      {0, 5, 74, 1, 1, 5},      // widest text: saved area reaches column 80
      {0, 0, 10, 22, 33, 1},    // highest text starts at row 1
      {70, 20, 20, 3, 55, 19},  // pushed back left and up
      {-5, -3, 10, 2, 1, 1},    // below 1 becomes 1
      {0, 0, 76, 3, 1, 10},     // too wide to fit: starts at column 1
  };
  for (const PlacementCase& c : cases) {
    int16_t column = c.column, row = c.row;
    ui::PlaceWindow(column, row, c.width, c.height);
    EXPECT_EQ(column, c.placed_column) << c.column << "," << c.row << " " << c.width;
    EXPECT_EQ(row, c.placed_row) << c.column << "," << c.row << " " << c.height;
  }
}

// A 2 x 1 text area gives a 6 x 3 frame: a border and one blank column on either side, and a
// border row above and below. The glyphs are code page 437 line characters, single for style 1 and
// double for style 2; style 0 takes the same space but draws blanks.
TEST(Frames, StylesDrawTheirGlyphsAroundABlankBody) {
  struct StyleCase {
    int16_t style;
    std::string top, middle, bottom;
  };
  const StyleCase cases[] = {
      {0, "      ", "      ", "      "},
      {1, "\xDA\xC4\xC4\xC4\xC4\xBF", "\xB3    \xB3", "\xC0\xC4\xC4\xC4\xC4\xD9"},
      {2, "\xC9\xCD\xCD\xCD\xCD\xBB", "\xBA    \xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"},
  };
  for (const StyleCase& c : cases) {
    Machine m;
    m.state.BorderStyle = c.style;
    ui::DrawFrame(m.state, 3, 2, 2, 1, 0x1E);
    EXPECT_EQ(m.Text(3, 2, 6), c.top) << c.style;
    EXPECT_EQ(m.Text(3, 3, 6), c.middle) << c.style;
    EXPECT_EQ(m.Text(3, 4, 6), c.bottom) << c.style;
    for (int row = 2; row <= 4; ++row) {
      for (int column = 3; column <= 8; ++column) EXPECT_EQ(m.pc.screen.Attr(column, row), 0x1E);
    }
    EXPECT_NE(m.pc.screen.Attr(9, 3), 0x07);  // no shadow while it is off
  }
}

TEST(Frames, ShadowGreysTheCellsRightAndBelowKeepingTheirCharacters) {
  Machine m;
  m.state.ShadowFlag = true;
  const auto before = m.pc.screen.cells;
  ui::DrawFrame(m.state, 10, 5, 20, 3, 0x1E);  // frame: columns 10..33, rows 5..9
  // The shadow is the frame's rectangle moved two columns right and one row down, less the part
  // that the frame covers.
  auto shaded = [](int column, int row) {
    return ((column == 34 || column == 35) && row >= 6 && row <= 9) ||
           (row == 10 && column >= 12 && column <= 35);
  };
  // The scan includes a margin around frame and shadow, so that a cell painted outside them is
  // noticed.
  for (int row = 4; row <= 11; ++row) {
    for (int column = 8; column <= 37; ++column) {
      const bool in_frame = column >= 10 && column <= 33 && row >= 5 && row <= 9;
      const long offset = platform::TextScreen::Offset(column, row);
      if (shaded(column, row)) {
        EXPECT_EQ(m.pc.screen.Attr(column, row), 0x07) << column << "," << row;
        EXPECT_EQ(m.pc.screen.Char(column, row), before[offset]);
      } else if (!in_frame) {
        EXPECT_EQ(m.pc.screen.Attr(column, row), before[offset + 1]) << column << "," << row;
      }
    }
  }
}

// The frames of the animation are caught at the clock readings that pace it.
std::vector<std::vector<std::string>> AnimationFrames(Machine& m, int16_t column, int16_t row,
                                                      int width, int height) {
  std::vector<std::vector<std::string>> frames;
  // The hook runs before the clock moves on, so the first reading sees 0; -1 lets that one
  // through.
  int32_t last_tick = -1;
  m.clock->on_read = [&] {
    if (m.clock->now == last_tick) return;
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(m.Text(1, r, 80));
    // Each tick wait reads twice; keep the screen of the first reading only.
    if (frames.empty() || frames.back() != rows) frames.push_back(rows);
    last_tick = m.clock->now;
  };
  m.state.BorderStyle = 1;
  for (int i = 0; i < platform::kScreenCells; ++i) m.pc.screen.cells[i * 2] = '.';
  ui::OpenWindow(m.state, column, row, width, height, 0x1F);
  // The hook refers to locals of this function, while the clock lives on in the caller's machine,
  // so it must be removed before returning.
  m.clock->on_read = nullptr;
  return frames;
}

// The steps take an eighth, a quarter and half of the text size, rounded down, around the centre
// at 42, 13. The first is 40 / 8 = 5 by 10 / 8 = 1, with its frame 9 x 3, so it begins at 42 - 4 =
// 38 and 13 - 1 = 12. Indexes into the frames start at 0: [11] is row 12 and substr(37) starts at
// column 38.
TEST(Frames, AnimationGrowsThreeFramesFromTheCentre) {
  Machine m;
  const auto frames = AnimationFrames(m, 20, 7, 40, 10);
  ASSERT_EQ(frames.size(), 3u);
  // Each step waits one tick: a reading and the first later one that differs.
  EXPECT_EQ(m.clock->now, 3 * 2 * 5);
  // Text areas 5x1 at (38,12), 10x2 at (35,11), 20x5 at (30,10).
  EXPECT_EQ(frames[0][11].substr(37, 9), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(frames[0][12].substr(37, 9), "\xB3       \xB3");
  EXPECT_EQ(frames[0][13].substr(37, 9), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  EXPECT_EQ(frames[0][10].substr(37, 9), std::string(9, '.'));
  EXPECT_EQ(frames[1][10].substr(34, 14), "\xDA" + std::string(12, '\xC4') + "\xBF");
  EXPECT_EQ(frames[1][13].substr(34, 14), "\xC0" + std::string(12, '\xC4') + "\xD9");
  EXPECT_EQ(frames[2][9].substr(29, 24), "\xDA" + std::string(22, '\xC4') + "\xBF");
  EXPECT_EQ(frames[2][15].substr(29, 24), "\xC0" + std::string(22, '\xC4') + "\xD9");
  // The final frame covers them all.
  EXPECT_EQ(m.Text(20, 7, 44), "\xDA" + std::string(42, '\xC4') + "\xBF");
  EXPECT_EQ(m.Text(38, 12, 9), std::string(9, ' '));
}

// 6 / 8 and 2 / 8 both round down to 0, yet the frame around the empty text area is still 4 x 2,
// its top edge directly above its bottom edge. The second step, 6 / 4 = 1, is one column wider.
TEST(Frames, NarrowWindowAnimatesThroughEmptyTextAreas) {
  Machine m;
  // Centre (13, 6); text areas 0 x 0, then 1 x 0, then 3 x 1.
  const auto frames = AnimationFrames(m, 10, 5, 6, 2);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0][4].substr(11, 7), ".......");
  EXPECT_EQ(frames[0][5].substr(11, 7), ".\xDA\xC4\xC4\xBF..");
  EXPECT_EQ(frames[0][6].substr(11, 7), ".\xC0\xC4\xC4\xD9..");
  EXPECT_EQ(frames[0][7].substr(11, 7), ".......");
  EXPECT_EQ(frames[1][5].substr(11, 7), ".\xDA\xC4\xC4\xC4\xBF.");
  EXPECT_EQ(frames[1][6].substr(11, 7), ".\xC0\xC4\xC4\xC4\xD9.");
}

// Every reading of this clock adds 5, so a time still at 0 means that none took place.
TEST(Frames, WithoutTelescopeTheClockIsNotRead) {
  Machine m;
  m.state.TelescopeFlag = false;
  int16_t column = 0, row = 0;
  ui::OpenWindow(m.state, column, row, 20, 3, 0x1F);
  EXPECT_EQ(m.clock->now, 0);
}

// Windows close in the reverse order of opening, each putting back the screen as it was when it
// opened, earlier windows included. The stack counts from 1, with WindowDepth as the index of the
// innermost window. OpenWindow writes the placed position back into its arguments; the second
// window, 36 columns wide with frame and shadow, moves from column 70 to 80 - 36 + 1 = 45.
TEST(Windows, CloseRestoresEverythingTheWindowTouched) {
  Machine m;
  m.state.ShadowFlag = true;
  const auto before = m.pc.screen.cells;
  int16_t c1 = 0, r1 = 0, c2 = 70, r2 = 20;
  ui::OpenWindow(m.state, c1, r1, 20, 3, 0x1F);
  EXPECT_EQ(c1, 28);
  EXPECT_EQ(r1, 10);
  const auto with_one = m.pc.screen.cells;
  ui::OpenWindow(m.state, c2, r2, 30, 2, 0x4F);
  EXPECT_EQ(m.state.WindowDepth, 2);
  EXPECT_EQ(m.state.WindowStack[2].column, 45);
  EXPECT_EQ(m.state.WindowStack[2].row, 20);
  ui::CloseWindow(m.state);
  EXPECT_EQ(m.pc.screen.cells, with_one);
  ui::CloseWindow(m.state);
  EXPECT_EQ(m.pc.screen.cells, before);
  EXPECT_EQ(m.state.WindowDepth, 0);
  EXPECT_TRUE(m.state.WindowStack[1].background.empty());
}

// The frame would be 204 x 32, larger than the screen both ways, so placement falls back to 1, 1.
// Comparing the whole of screen memory also catches cells changed where a long run wraps into
// other rows.
TEST(Windows, OversizedBoxStaysInsideScreenMemoryAndRestores) {
  Machine m;
  m.state.ShadowFlag = true;
  const auto before = m.pc.screen.cells;
  int16_t column = 0, row = 0;
  ui::OpenWindow(m.state, column, row, 200, 30, 0x1F);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 1);
  ui::CloseWindow(m.state);
  EXPECT_EQ(m.pc.screen.cells, before);
}

}  // namespace

namespace {

// WINUPDATE writes a block only inside the frame rectangle of the innermost window, here at
// 10, 5 with a 20 x 3 text area: columns 10..33, rows 5..9. The script goes on after the block
// either way.
TEST(WinUpdate, BlockMustLieInsideTheFrameRectangle) {
  struct BlockCase {
    const char *column, *row;
    int lines;
    bool written;
  };
  // The text is two columns wide, so from column 32 it ends on 33, the last frame column, and from
  // 33 it would end on 34. Two lines from row 8 end on row 9; from row 9 they would end on 10, and
  // then even the first line, which would fit alone, is not written.
  const BlockCase cases[] = {
      {"10", "5", 1, true},  {"9", "5", 1, false}, {"10", "4", 1, false}, {"32", "5", 1, true},
      {"33", "5", 1, false}, {"12", "8", 2, true}, {"12", "9", 2, false}, {"12", "9", 1, true},
  };
  for (const BlockCase& c : cases) {
    Machine m;
    // The window record is filled in by hand and no frame is drawn: the limits come from the
    // record, not from the screen.
    m.state.WindowDepth = 1;
    engine::WindowRecord& window = m.state.WindowStack[1];
    window.column = 10;
    window.row = 5;
    window.width = 20;
    window.height = 3;
    // The blank script line adds no row: "ab" and "cd" make a block two lines high, or it would
    // not fit at row 8. With END in place of "cd" the block is one line.
    m.state.InstallScript = {"WINUPDATE", "\"ab\"", "", "\"cd\"", "END"};
    if (c.lines == 1) m.state.InstallScript[3] = "END";
    m.state.CurrentLine = 1;
    m.state.ArgList = {c.column, c.row, "7"};
    m.state.ArgCount = 3;
    for (int i = 0; i < platform::kScreenCells; ++i) m.pc.screen.cells[i * 2] = '.';
    ui::HandleWinUpdate(m.state);
    const int column = std::stoi(c.column), row = std::stoi(c.row);
    EXPECT_EQ(m.Text(column, row, 2), c.written ? "ab" : "..") << c.column << "," << c.row;
    // CurrentLine, counted from 1, is left on the last text line of the block, 2 or 4, for written
    // and refused blocks alike.
    EXPECT_EQ(m.state.CurrentLine, c.lines == 1 ? 2 : 4);
  }
}

}  // namespace
