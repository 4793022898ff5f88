// The terminal side of the screen memory: a cache of the cells the terminal shows, and the
// bytes that bring it to a new TextScreen (changed cells only, cheapest cursor moves). Pure: the
// control strings come in a TerminalCaps, so tests and benchmarks run without a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/text_screen.h"

namespace platform {

enum class ColourMode {
  kNone,        // no colours: bright as bold, a light background as reverse video
  kAnsi8,       // 8 colours, bright foregrounds as bold
  kAnsi16,      // 16 colours
  kPalette256,  // the nearest entries of the 256-colour cube and grey ramp
  kTrueColour,  // the exact VGA palette
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// The 16 colours of the VGA text palette, in PC order (0 black, 1 blue ... 15 white).
Rgb VgaColour(int pc_colour);
// The 256-colour index (16..255; 0..15 vary between terminals) nearest to the colour.
int Nearest256(Rgb colour);
// The ANSI colour number (0 black, 1 red ... 7 white) of a PC colour 0..7.
int AnsiColour(int pc_colour);

// What the renderer may send. Strings are complete control sequences; an empty string means
// the terminal has no such capability.
struct TerminalCaps {
  ColourMode colour_mode = ColourMode::kAnsi16;
  std::string reset;      // all attributes off
  std::string blink_on;   // empty: blink is shown as plain
  std::string blink_off;  // empty: turning blink off goes through reset
  std::string bold_on;
  std::string reverse_on;
  std::string cursor_show;
  std::string cursor_hide;
  std::string clear;                       // clear the whole terminal, cursor home
  std::array<std::string, 16> foreground;  // per PC colour
  std::array<std::string, 8> background;
  // Cursor address of every cell, [row][column], 0-based.
  std::array<std::array<std::string, kScreenColumns>, kScreenRows> move_to;
  // Cursor right by n (index n, 1..79); empty when not available.
  std::array<std::string, kScreenColumns> move_right;
  std::string carriage_return = "\r";
};

// Capabilities spoken in plain ECMA-48 / xterm sequences, for terminals described as such (and
// for tests and benchmarks). Bright foregrounds use 90-97 in kAnsi16, bold in kAnsi8.
TerminalCaps AnsiCaps(ColourMode mode);
// Fills foreground/background for the colour mode from the terminal's own colour strings:
// set_colour(index, is_background) formats setaf/setab; kTrueColour does not call it.
template <typename SetColour>
void FillColours(TerminalCaps& caps, SetColour set_colour);

class Renderer {
 public:
  explicit Renderer(TerminalCaps caps);

  // Appends to out the bytes that turn what the terminal shows into screen. Nothing when
  // nothing changed; everything after Invalidate (and on the first frame).
  void Render(const TextScreen& screen, std::string& out);
  // The terminal's content, pen or cursor are no longer known (resize, notice).
  void Invalidate();
  // Puts the screen's top-left cell at terminal row `top`, column `left` (0-based), so that a
  // larger terminal shows it centred; `address` gives the cursor address of a terminal cell.
  // Everything is drawn again.
  void SetOrigin(int top, int left, const std::function<std::string(int row, int column)>& address);
  const TerminalCaps& caps() const { return caps_; }

 private:
  void MoveTo(int row, int column, const TextScreen& screen, std::string& out);
  void SetPen(uint8_t attribute, std::string& out);
  // The attribute as this terminal can show it: equal results draw identically.
  int Normalize(uint8_t attribute) const;

  TerminalCaps caps_;
  std::string carriage_return_;  // the terminal's own, for when the screen starts in column 0
  std::array<std::string, 256> glyphs_;  // UTF-8 of every CP437 byte
  std::array<uint8_t, kScreenCells * 2> shown_{};
  bool shown_valid_ = false;
  int pen_ = -1;  // attribute the terminal draws with; -1 unknown
  // 0-based; -1 unknown (also after writing the last column, where terminals differ).
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  int cursor_visible_ = -1;  // -1 unknown
};

template <typename SetColour>
void FillColours(TerminalCaps& caps, SetColour set_colour) {
  for (int i = 0; i < 16; ++i) {
    int index = 0;
    switch (caps.colour_mode) {
      case ColourMode::kNone:
      case ColourMode::kTrueColour:
        continue;
      case ColourMode::kAnsi8:
        index = AnsiColour(i & 7);
        break;
      case ColourMode::kAnsi16:
        index = AnsiColour(i & 7) + (i & 8);
        break;
      case ColourMode::kPalette256:
        index = Nearest256(VgaColour(i));
        break;
    }
    caps.foreground[i] = set_colour(index, false);
    if (i < 8) {
      int bg_index = caps.colour_mode == ColourMode::kPalette256 ? index : AnsiColour(i);
      caps.background[i] = set_colour(bg_index, true);
    }
  }
}

}  // namespace platform
