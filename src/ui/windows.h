// The window stack: WindowDepth open windows in State::WindowStack[1..12], each with its frame
// corner, text area and the screen saved beneath its area of width + 6 by height + 3 cells
// (frame and shadow). Script windows and the commands' own boxes share it.
#pragma once

#include <cstdint>

#include "engine/state.h"

namespace ui {

// Centres a 0 column or row and keeps the saved area inside columns 1..80 and rows 1..24
// where it fits.
void PlaceWindow(int16_t& column, int16_t& row, int width, int height);

// Places, saves, animates and frames an empty window; column and row come back as placed
// (first text cell at column + 2, row + 1).
void OpenWindow(engine::State& state, int16_t& column, int16_t& row, int width, int height,
                int colour);
// Puts back the screen beneath the innermost window and pops it.
void CloseWindow(engine::State& state);

}  // namespace ui
