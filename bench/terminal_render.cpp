// What the terminal renderer sends for typical frames: a full-screen redraw, a window opening
// over a background and closing again, a one-cell change. The frames are screen memories built
// here; the bytes go into memory, so the figures are the renderer's alone.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/terminal_render.h"
#include "platform/text_screen.h"

namespace {

using platform::TextScreen;

void Put(TextScreen& screen, int column, int row, uint8_t character, uint8_t attribute) {
  int offset = TextScreen::Offset(column, row);
  screen.cells[offset] = character;
  screen.cells[offset + 1] = attribute;
}

TextScreen Background() {
  TextScreen screen;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    for (int column = 1; column <= platform::kScreenColumns; ++column) {
      Put(screen, column, row, 0xB0, 0x17);  // light shade, grey on blue
    }
  }
  const char title[] = " Installation of the demo programs ";
  for (int i = 0; title[i] != '\0'; ++i) Put(screen, 3 + i, 1, title[i], 0x70);
  screen.cursor_start |= 0x20;
  return screen;
}

// A double-framed window with a shadow, as WINOPEN draws it.
TextScreen WithWindow(TextScreen screen, int left, int top, int width, int height) {
  for (int row = top; row < top + height; ++row) {
    for (int column = left; column < left + width; ++column) {
      uint8_t c = ' ';
      bool top_row = row == top, bottom_row = row == top + height - 1;
      bool left_column = column == left, right_column = column == left + width - 1;
      if (top_row)
        c = left_column ? 0xC9 : right_column ? 0xBB : 0xCD;
      else if (bottom_row)
        c = left_column ? 0xC8 : right_column ? 0xBC : 0xCD;
      else if (left_column || right_column)
        c = 0xBA;
      Put(screen, column, row, c, 0x1F);
    }
  }
  const char text[] = "Setup will install the programs on drive C:";
  for (int i = 0; text[i] != '\0' && i < width - 4; ++i)
    Put(screen, left + 2 + i, top + 2, text[i], 0x1E);
  // Shadow: the cells right of and below the window keep their characters in dark grey.
  for (int row = top + 1; row <= top + height; ++row) {
    for (int column = left + width; column < left + width + 2; ++column) {
      screen.cells[TextScreen::Offset(column, row) + 1] = 0x08;
    }
  }
  for (int column = left + 2; column < left + width + 2; ++column) {
    screen.cells[TextScreen::Offset(column, top + height) + 1] = 0x08;
  }
  return screen;
}

int ChangedCells(const TextScreen& a, const TextScreen& b) {
  int changed = 0;
  for (int i = 0; i < platform::kScreenCells; ++i) {
    if (a.cells[i * 2] != b.cells[i * 2] || a.cells[i * 2 + 1] != b.cells[i * 2 + 1]) ++changed;
  }
  return changed;
}

// Glyph bytes of the changed cells plus one absolute move per run of changed cells and one
// colour change per cell whose attribute differs from its left neighbour's: what a
// cell-diffing terminal writer cannot avoid.
size_t Bound(const TextScreen& from, const TextScreen& to, const platform::TerminalCaps& caps) {
  size_t bound = 0;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    bool in_run = false;
    int previous_attribute = -1;
    for (int column = 1; column <= platform::kScreenColumns; ++column) {
      int offset = TextScreen::Offset(column, row);
      bool changed =
          from.cells[offset] != to.cells[offset] || from.cells[offset + 1] != to.cells[offset + 1];
      if (!changed) {
        in_run = false;
        continue;
      }
      if (!in_run) bound += caps.move_to[row - 1][column - 1].size();
      in_run = true;
      if (to.cells[offset + 1] != previous_attribute) {
        bound += caps.reset.size() + caps.foreground[to.cells[offset + 1] & 15].size() +
                 caps.background[(to.cells[offset + 1] >> 4) & 7].size();
      }
      previous_attribute = to.cells[offset + 1];
      std::string glyph;
      platform::AppendUtf8(glyph, platform::Cp437ToUnicode(to.cells[offset]));
      bound += glyph.size();
    }
  }
  return bound + caps.cursor_hide.size() + caps.cursor_show.size();
}

struct Figures {
  size_t bytes = 0;
  double ns_per_frame = 0;
};

// Renders from -> to repeatedly and reports the bytes of one such frame and the mean time.
Figures Measure(const platform::TerminalCaps& caps, const TextScreen* from, const TextScreen& to) {
  constexpr int kRounds = 2000;
  Figures figures;
  std::string out;
  double total_ns = 0;
  for (int round = 0; round < kRounds; ++round) {
    platform::Renderer renderer(caps);
    if (from != nullptr) {
      renderer.Render(*from, out);
    }
    out.clear();
    auto start = std::chrono::steady_clock::now();
    renderer.Render(to, out);
    auto stop = std::chrono::steady_clock::now();
    total_ns += std::chrono::duration<double, std::nano>(stop - start).count();
    figures.bytes = out.size();
    out.clear();
  }
  figures.ns_per_frame = total_ns / kRounds;
  return figures;
}

}  // namespace

int main() {
  const TextScreen background = Background();
  const TextScreen window = WithWindow(background, 20, 7, 40, 10);
  TextScreen one_cell = window;
  Put(one_cell, 30, 12, 'X', 0x1E);

  struct Mode {
    const char* name;
    platform::ColourMode mode;
  };
  const Mode modes[] = {{"16 colours", platform::ColourMode::kAnsi16},
                        {"256 colours", platform::ColourMode::kPalette256},
                        {"24-bit colour", platform::ColourMode::kTrueColour}};
  bool within_bound = true;
  std::printf("%-14s %-22s %8s %8s %8s %10s\n", "mode", "frame", "cells", "bytes", "bound",
              "us/frame");
  for (const Mode& mode : modes) {
    platform::TerminalCaps caps = platform::AnsiCaps(mode.mode);
    struct Case {
      const char* name;
      const TextScreen* from;
      const TextScreen& to;
    };
    const Case cases[] = {{"full redraw", nullptr, window},
                          {"window open", &background, window},
                          {"window close", &window, background},
                          {"one cell", &window, one_cell}};
    for (const Case& c : cases) {
      Figures figures = Measure(caps, c.from, c.to);
      int cells = c.from ? ChangedCells(*c.from, c.to) : platform::kScreenCells;
      size_t bound = c.from ? Bound(*c.from, c.to, caps) : 0;
      std::printf("%-14s %-22s %8d %8zu %8s %10.1f\n", mode.name, c.name, cells, figures.bytes,
                  c.from ? std::to_string(bound).c_str() : "-", figures.ns_per_frame / 1000);
      if (c.from != nullptr && figures.bytes > bound) within_bound = false;
    }
  }
  std::printf("window open/close within changed cells plus moves: %s\n",
              within_bound ? "yes" : "NO");
  return within_bound ? 0 : 1;
}
