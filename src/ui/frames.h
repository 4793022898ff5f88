// Frames, the shadow and the opening animation of windows and boxes. A frame is drawn around a
// text area of width x height: a blank margin column each side, so width + 4 by height + 2
// cells; the shadow lies two columns right and one row below it.
#pragma once

#include "engine/state.h"

namespace ui {

// Frame in BorderStyle, blank body, and the shadow when ShadowFlag is on.
void DrawFrame(engine::State& state, int column, int row, int width, int height, int colour);
// Light grey on black over the cells right of and below the frame; the characters stay.
void LayShadow(engine::State& state, int column, int row, int width, int height);
// Three growing frames about the window's centre, one clock tick apart.
void AnimateOpening(engine::State& state, int column, int row, int width, int height, int colour);

}  // namespace ui
