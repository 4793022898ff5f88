// The screen and keyboard layer: runs of cells and rectangles over the 80 x 25 screen memory in
// state.pc->screen (whose cursor and clearing are its own), keys, the time of day and the
// display class. A run goes on from column 80 to column 1 of the next row; an attribute counts
// with its low 8 bits.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace ui {

// A saved rectangle: rows top to bottom, cells left to right, character byte then attribute.
using RectBuffer = std::vector<uint8_t>;

void PrintAt(engine::State& state, std::string_view text, int column, int row, int attribute);
void SetAttributes(engine::State& state, int count, int column, int row, int attribute);
// The buffer is sized to width x height x 2 bytes when it is not already.
void SaveRect(engine::State& state, int column, int row, int width, int height, RectBuffer& buffer);
void RestoreRect(engine::State& state, int column, int row, int width, int height,
                 const RectBuffer& buffer);

// 0 when no key is waiting, else the character code or the negated scan code.
int16_t ReadKey(engine::State& state);
int32_t ClockHundredths(engine::State& state);
bool IsMonochrome(const engine::State& state);
// What a monochrome display shows in place of a script's colours: bright on black for windows,
// dialogs, messages and titles, black on grey for input fields and the background, grey on
// black for the viewer's text.
inline constexpr int kMonochromeBright = 0x0F;
inline constexpr int kMonochromeReverse = 0x70;
inline constexpr int kMonochromeNormal = 0x07;
// A colour argument's number, or `monochrome` (a kMonochrome* attribute) on a monochrome display.
int ReadColour(const engine::State& state, std::string_view argument, int monochrome);

// The console bell: the terminal rings, a headless run notes it in the log.
void RingBell(engine::State& state);

}  // namespace ui
