// The 80 x 25 text screen memory: 4000 bytes of cells (character byte, then attribute byte),
// row by row, and the hardware cursor with the video services that set it and clear the whole
// screen, here and nowhere else. Everything the installer shows is written here; a display
// backend (headless recorder or terminal) only ever reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

struct TextScreen {
  std::array<uint8_t, kScreenCells * 2> cells{};
  // Scan lines of the cursor shape; bit 5 (20h) of the start line hides the cursor, as on the
  // PC, so showing it again brings back the shape that was set before.
  uint8_t cursor_start = 0x06;
  uint8_t cursor_end = 0x07;
  // 1-based; a column or row outside 1..80 / 1..25 puts the cursor out of sight.
  int cursor_column = 1;
  int cursor_row = 1;
  // Bumped on every change, so a backend can tell cheaply that nothing needs redrawing.
  uint64_t generation = 0;

  bool CursorHidden() const { return (cursor_start & 0x20) != 0; }
  // Every cell a blank in light grey on black (07h), whatever was painted; the cursor to the
  // top-left cell.
  void ClearScreen() {
    for (size_t offset = 0; offset < cells.size(); offset += 2) {
      cells[offset] = ' ';
      cells[offset + 1] = 0x07;
    }
    cursor_column = 1;
    cursor_row = 1;
    ++generation;
  }
  // The hidden bit alone changes, so the shape stays as it was set.
  void ShowCursor() {
    cursor_start &= 0x1F;
    ++generation;
  }
  void HideCursor() {
    cursor_start |= 0x20;
    ++generation;
  }
  // A column or row outside the grid puts the cursor out of sight.
  void MoveCursor(int column, int row) {
    cursor_column = column;
    cursor_row = row;
    ++generation;
  }
  bool CursorOnGrid() const {
    return cursor_column >= 1 && cursor_column <= kScreenColumns && cursor_row >= 1 &&
           cursor_row <= kScreenRows;
  }
  uint8_t Char(int column, int row) const { return cells[Offset(column, row)]; }
  uint8_t Attr(int column, int row) const { return cells[Offset(column, row) + 1]; }
  // Byte offset of a cell's character (its attribute follows). The one place that knows the
  // layout; a position off the grid gives an offset outside the cells, which callers test.
  static long Offset(int column, int row) {
    return (static_cast<long>(row) - 1) * kScreenColumns * 2 + (static_cast<long>(column) - 1) * 2;
  }
  static bool OnGrid(long offset) { return offset >= 0 && offset < kScreenCells * 2; }
};

}  // namespace platform
