// OpenWindow and CloseWindow, the only ways to change the window stack.
#include "ui/windows.h"

#include "engine/core.h"
#include "ui/frames.h"
#include "ui/screen.h"

namespace ui {

void PlaceWindow(int16_t& column, int16_t& row, int width, int height) {
  if (column == 0) column = static_cast<int16_t>(41 - (width + 6) / 2);
  if (row == 0) row = static_cast<int16_t>(13 - (height + 3) / 2);
  // The saved area then ends exactly on column 80: with width 20, column 70 gives 70 + 26 = 96, so
  // it becomes 55 and covers 55..80.
  if (column + width + 6 > 80) column = static_cast<int16_t>(75 - width);
  if (row + height + 3 > 24) row = static_cast<int16_t>(22 - height);
  // These floors come last because the shifts above can go below 1: width 75 gives column 0,
  // raised to 1.
  if (column < 1) column = 1;
  if (row < 1) row = 1;
}

void OpenWindow(engine::State& state, int16_t& column, int16_t& row, int width, int height,
                int colour) {
  // Callers keep the depth within the stack; a caller that does not still must not write
  // past it.
  if (state.WindowDepth >= engine::kMaxWindows) {
    engine::FatalOnLine(state, "Cannot open window on line ");
  }
  PlaceWindow(column, row, width, height);
  // Raised before indexing, so slot 0 stays unused and WindowDepth itself indexes the innermost
  // window.
  ++state.WindowDepth;
  engine::WindowRecord& record = state.WindowStack[state.WindowDepth];
  record.background.assign(static_cast<size_t>(width + 6) * (height + 3) * 2, 0);
  // Must precede the animation and frame, or CloseWindow would put back this window's own cells.
  SaveRect(state, column, row, width + 6, height + 3, record.background);
  record.column = column;
  record.row = row;
  record.width = static_cast<int16_t>(width);
  record.height = static_cast<int16_t>(height);
  if (state.TelescopeFlag) AnimateOpening(state, column, row, width, height, colour);
  DrawFrame(state, column, row, width, height, colour);
}

void CloseWindow(engine::State& state) {
  if (state.WindowDepth <= 0) return;
  engine::WindowRecord& record = state.WindowStack[state.WindowDepth];
  // Position and background must match; HandleWinMove replaces both together when the window
  // travels.
  RestoreRect(state, record.column, record.row, record.width + 6, record.height + 3,
              record.background);
  record.background.clear();
  record.background.shrink_to_fit();
  --state.WindowDepth;
}

}  // namespace ui
