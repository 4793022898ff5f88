// Frames, shadow and the opening animation, and the three commands that choose their look for
// the windows drawn afterwards: BORDER (style 0, 1, 2), SHADOW and TELESCOPE (ON/OFF).
#include "ui/frames.h"

#include <string>

#include "engine/core.h"
#include "ui/command_args.h"
#include "ui/commands.h"
#include "ui/screen.h"

namespace ui {

namespace {

struct FrameGlyphs {
  char horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
};

// Style 0 is a plain block of colour: the frame cells exist but show blanks.
constexpr FrameGlyphs kFrameStyles[3] = {
    {' ', ' ', ' ', ' ', ' ', ' '},
    {'\xC4', '\xB3', '\xDA', '\xBF', '\xC0', '\xD9'},
    {'\xCD', '\xBA', '\xC9', '\xBB', '\xC8', '\xBC'},
};

constexpr int kShadowAttribute = 0x07;

// Waits until the time of day moves on by one timer tick.
void WaitOneTick(engine::State& state) {
  state.pc->Present();
  const int32_t start = ClockHundredths(state);
  while (ClockHundredths(state) == start) {
  }
}

}  // namespace

void DrawFrame(engine::State& state, int column, int row, int width, int height, int colour) {
  const int style = state.BorderStyle >= 0 && state.BorderStyle <= 2 ? state.BorderStyle : 1;
  const FrameGlyphs& g = kFrameStyles[style];
  const size_t inner = width + 2 > 0 ? static_cast<size_t>(width + 2) : 0;

  std::string line = g.top_left + std::string(inner, g.horizontal) + g.top_right;
  PrintAt(state, line, column, row, colour);
  line = g.vertical + std::string(inner, ' ') + g.vertical;
  for (int y = 1; y <= height; ++y) PrintAt(state, line, column, row + y, colour);
  line = g.bottom_left + std::string(inner, g.horizontal) + g.bottom_right;
  PrintAt(state, line, column, row + height + 1, colour);

  if (state.ShadowFlag) LayShadow(state, column, row, width, height);
}

void LayShadow(engine::State& state, int column, int row, int width, int height) {
  for (int y = row + 1; y <= row + height + 1; ++y) {
    SetAttributes(state, 2, column + width + 4, y, kShadowAttribute);
  }
  SetAttributes(state, width + 4, column + 2, row + height + 2, kShadowAttribute);
}

void AnimateOpening(engine::State& state, int column, int row, int width, int height, int colour) {
  const int centre_column = column + width / 2;
  const int centre_row = row + height / 2;
  for (int divisor = 16; divisor >= 4; divisor /= 2) {
    DrawFrame(state, centre_column - width / divisor, centre_row - height / divisor,
              width / (divisor / 2), height / (divisor / 2), colour);
    WaitOneTick(state);
  }
}

}  // namespace ui

namespace ui {

void HandleBorder(State& state) {
  const std::string& argument = state.ArgList[0];
  if (argument != "0" && argument != "1" && argument != "2") {
    FatalOnLine(state, "Syntax error on line ");
  }
  state.BorderStyle = static_cast<int16_t>(argument[0] - '0');
}

void HandleShadow(State& state) {
  state.ShadowFlag = ReadOnOff(state, state.ArgList[0]);
}
void HandleTelescope(State& state) {
  state.TelescopeFlag = ReadOnOff(state, state.ArgList[0]);
}

}  // namespace ui
