// Minimal-output rendering of the screen memory: the renderer keeps a copy of the cells the
// terminal shows, its pen (current attribute) and cursor, and sends only the cells that differ,
// reaching each with the shortest of an absolute move, a relative move or re-sending the
// unchanged cells in between.
#include "platform/terminal_render.h"

#include <cstdio>

#include "platform/cp437.h"

namespace platform {

namespace {

// Indexed by PC colour 0..15. Entry 6 is brown, its green cut to 0x55, so entry 14 is not entry 6
// with 0x55 added to each channel as the other bright colours are.
constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The PC numbers its colours blue-green-red, ANSI red-green-blue.
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// Valid for 16..255 only: a smaller index would make cube negative and read outside kCubeLevels.
// Index 196 gives cube 180, so levels 5, 0, 0: pure red. The greys run from 8 at 232 to 238 at
// 255.
Rgb Colour256(int index) {
  if (index >= 232) {
    auto level = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {level, level, level};
  }
  int cube = index - 16;
  return {static_cast<uint8_t>(kCubeLevels[cube / 36]),
          static_cast<uint8_t>(kCubeLevels[(cube / 6) % 6]),
          static_cast<uint8_t>(kCubeLevels[cube % 6])};
}

// Squared, as callers only compare distances. The channels promote to int, so differences may be
// negative, and the largest sum, 195075, fits.
int Distance(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// The longest sequence formatted here, a true-colour one with three-digit channels, takes 19
// characters. Arguments the format does not use are ignored.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

}  // namespace

Rgb VgaColour(int pc_colour) {
  return kVgaPalette[pc_colour & 15];
}

int AnsiColour(int pc_colour) {
  return kPcToAnsi[pc_colour & 7];
}

// A tie keeps the lower index. Light grey (170, 170, 170) gets 248, a grey of 168 at distance 12,
// rather than cube entry 145 at distance 75.
int Nearest256(Rgb colour) {
  int best = 16;
  int best_distance = Distance(colour, Colour256(16));
  for (int i = 17; i < 256; ++i) {
    int d = Distance(colour, Colour256(i));
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

TerminalCaps AnsiCaps(ColourMode mode) {
  TerminalCaps caps;
  caps.colour_mode = mode;
  caps.reset = "\x1b[0m";
  caps.blink_on = "\x1b[5m";
  caps.blink_off = "\x1b[25m";
  caps.bold_on = "\x1b[1m";
  caps.reverse_on = "\x1b[7m";
  caps.cursor_show = "\x1b[?25h";
  caps.cursor_hide = "\x1b[?25l";
  caps.clear = "\x1b[H\x1b[2J";
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      // The table is 0-based, the control sequence 1-based.
      caps.move_to[row][column] = Format("\x1b[%d;%dH", row + 1, column + 1);
    }
  }
  for (int n = 1; n < kScreenColumns; ++n) caps.move_right[n] = Format("\x1b[%dC", n);
  if (mode == ColourMode::kTrueColour) {
    for (int i = 0; i < 16; ++i) {
      Rgb c = VgaColour(i);
      caps.foreground[i] = Format("\x1b[38;2;%d;%d;%dm", c.r, c.g, c.b);
      if (i < 8) caps.background[i] = Format("\x1b[48;2;%d;%d;%dm", c.r, c.g, c.b);
    }
  } else {
    // FillColours passes 0..7, 0..15 or 16..255 depending on the mode, so the index alone picks
    // the form: 9 as a foreground becomes 91. In kNone it is not called and the colour strings
    // stay empty.
    FillColours(caps, [](int index, bool is_background) {
      if (index < 8) return Format(is_background ? "\x1b[4%dm" : "\x1b[3%dm", index);
      if (index < 16) return Format(is_background ? "\x1b[10%dm" : "\x1b[9%dm", index - 8);
      return Format(is_background ? "\x1b[48;5;%dm" : "\x1b[38;5;%dm", index);
    });
  }
  return caps;
}

// carriage_return_ is copied from caps_, since the parameter has been moved from by then; this
// relies on caps_ being declared first.
Renderer::Renderer(TerminalCaps caps)
    : caps_(std::move(caps)), carriage_return_(caps_.carriage_return) {
  for (int i = 0; i < 256; ++i) {
    AppendUtf8(glyphs_[i], Cp437ToUnicode(static_cast<uint8_t>(i)));
  }
}

// The cells in shown_ stay but are ignored until Render completes a frame. The -1 values match no
// real pen or position, so the next frame sends both in full.
void Renderer::Invalidate() {
  shown_valid_ = false;
  pen_ = -1;
  cursor_row_ = cursor_column_ = -1;
  cursor_visible_ = -1;
}

void Renderer::SetOrigin(int top, int left,
                         const std::function<std::string(int row, int column)>& address) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      caps_.move_to[row][column] = address(row + top, column + left);
    }
  }
  // A carriage return goes to the terminal's first column, which is then not the screen's.
  caps_.carriage_return = left == 0 ? carriage_return_ : std::string();
  Invalidate();
}

int Renderer::Normalize(uint8_t attribute) const {
  int a = attribute;
  // Without blink the bit is dropped, so cells that differ only there compare equal and are not
  // redrawn.
  if (caps_.blink_on.empty()) a &= 0x7F;
  if (caps_.colour_mode == ColourMode::kNone) {
    // Only brightness and "light background" survive without colours.
    a = (a & 0x88) | 0x07 | ((a & 0x70) != 0 ? 0x70 : 0);
  }
  return a;
}

// Sends only what differs between the pen and the new attribute, both normalized.
void Renderer::SetPen(uint8_t attribute, std::string& out) {
  int next = Normalize(attribute);
  if (next == pen_) return;
  const bool bold_by_attribute =
      caps_.colour_mode == ColourMode::kAnsi8 || caps_.colour_mode == ColourMode::kNone;
  auto blink = [](int a) { return (a & 0x80) != 0; };
  auto bold = [&](int a) { return bold_by_attribute && (a & 0x08) != 0; };
  auto reverse = [&](int a) { return caps_.colour_mode == ColourMode::kNone && (a & 0x70) != 0; };

  int previous = pen_;
  // Bold and reverse have no "off" string of their own, so losing either needs a reset, as does an
  // unknown pen. In kAnsi8, going from 0x0F to 0x07 sends reset, then foreground 7 and background
  // 0.
  bool reset = previous < 0 || (blink(previous) && !blink(next) && caps_.blink_off.empty()) ||
               (bold(previous) && !bold(next)) || (reverse(previous) && !reverse(next));
  if (reset) {
    out += caps_.reset;
    // A reset also drops the colours, so everything the new attribute needs is sent again below.
    previous = -1;
  }
  bool was_blinking = previous >= 0 && blink(previous);
  if (blink(next) && !was_blinking) out += caps_.blink_on;
  // Never sends an empty string: without blink_off the reset above has already cleared
  // was_blinking.
  if (!blink(next) && was_blinking) out += caps_.blink_off;
  if (bold(next) && (previous < 0 || !bold(previous))) out += caps_.bold_on;
  if (caps_.colour_mode == ColourMode::kNone) {
    if (reverse(next) && (previous < 0 || !reverse(previous))) out += caps_.reverse_on;
  } else {
    if (previous < 0 || (previous & 0x0F) != (next & 0x0F)) out += caps_.foreground[next & 0x0F];
    if (previous < 0 || (previous & 0x70) != (next & 0x70)) {
      out += caps_.background[(next >> 4) & 0x07];
    }
  }
  pen_ = next;
}

// Starts from the absolute move and replaces it only with something strictly shorter. With the
// cursor unknown (-1), the absolute move is the only choice.
void Renderer::MoveTo(int row, int column, const TextScreen& screen, std::string& out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  const std::string* best = &caps_.move_to[row][column];
  std::string rewrite;
  if (row == cursor_row_ && cursor_column_ >= 0) {
    if (column == 0 && !caps_.carriage_return.empty() &&
        caps_.carriage_return.size() < best->size()) {
      best = &caps_.carriage_return;
    }
    if (column > cursor_column_) {
      const std::string& right = caps_.move_right[column - cursor_column_];
      if (!right.empty() && right.size() < best->size()) best = &right;
      // Re-sending the cells in between is often shorter than any move; only when they are
      // already shown in the current pen, so they look the same.
      bool can_rewrite = shown_valid_;
      // Reading screen rather than shown_ is right because Render works left to right: the cells
      // before column already match. Three ASCII cells cost 3 bytes against 4 for a right move by
      // 3; two box-drawing glyphs cost 6 and lose.
      for (int c = cursor_column_; can_rewrite && c < column; ++c) {
        long offset = TextScreen::Offset(c + 1, row + 1);
        if (Normalize(screen.cells[offset + 1]) != pen_)
          can_rewrite = false;
        else
          rewrite += glyphs_[screen.cells[offset]];
        if (rewrite.size() >= best->size()) can_rewrite = false;
      }
      if (can_rewrite) best = &rewrite;
    }
  }
  out += *best;
  cursor_row_ = row;
  cursor_column_ = column;
}

void Renderer::Render(const TextScreen& screen, std::string& out) {
  // The grid test also guards MoveTo below, which uses the position as an array index.
  const bool show_cursor = !screen.CursorHidden() && screen.CursorOnGrid();
  bool hid_for_drawing = false;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      long offset = TextScreen::Offset(column + 1, row + 1);
      // Characters are compared as they are, attributes as the terminal can show them.
      if (shown_valid_ && shown_[offset] == screen.cells[offset] &&
          Normalize(shown_[offset + 1]) == Normalize(screen.cells[offset + 1])) {
        continue;
      }
      if (!hid_for_drawing && cursor_visible_ != 0) {
        // A visible cursor would flicker across the screen while the cells are drawn.
        out += caps_.cursor_hide;
        cursor_visible_ = 0;
      }
      hid_for_drawing = true;
      MoveTo(row, column, screen, out);
      SetPen(screen.cells[offset + 1], out);
      out += glyphs_[screen.cells[offset]];
      shown_[offset] = screen.cells[offset];
      shown_[offset + 1] = screen.cells[offset + 1];
      // Writing a glyph moves the terminal's cursor one cell right, so neighbouring changed cells
      // need no move.
      if (++cursor_column_ == kScreenColumns) {
        // Terminals disagree about where the cursor is after the last column.
        cursor_row_ = cursor_column_ = -1;
      }
    }
  }
  // Set only after the whole grid is drawn; until then MoveTo must not re-send cells as if already
  // shown.
  shown_valid_ = true;
  // Placed after the drawing, which leaves the cursor behind the last changed cell. A cursor that
  // only moved is not hidden or shown again.
  if (show_cursor) {
    MoveTo(screen.cursor_row - 1, screen.cursor_column - 1, screen, out);
    if (cursor_visible_ != 1) out += caps_.cursor_show;
    cursor_visible_ = 1;
  } else if (cursor_visible_ != 0) {
    out += caps_.cursor_hide;
    cursor_visible_ = 0;
  }
}

}  // namespace platform
