// The terminal renderer against a small model terminal that interprets what it sends (cursor
// moves, colours, blink, UTF-8 glyphs): every frame must leave the model showing exactly the
// screen memory, and the bytes for small changes must stay small.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/terminal_render.h"

namespace platform {
namespace {

// Understands the ECMA-48 subset of AnsiCaps. Cells hold the glyph and the PC attribute that
// the terminal's pen stood for; colours are mapped back through the mode's palette.
class ModelTerminal {
 public:
  // top, left: where the screen's first cell is on the model's larger terminal.
  explicit ModelTerminal(ColourMode mode, int top = 0, int left = 0)
      : mode_(mode), top_(top), left_(left) {}

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        i = Control(bytes, i);
      } else if (bytes[i] == '\r') {
        column_ = -left_;
        ++i;
      } else {
        char32_t code_point = 0;
        ASSERT_TRUE(DecodeUtf8(bytes, i, code_point)) << "bad UTF-8 at " << i;
        ASSERT_GE(row_, 0);
        ASSERT_LT(row_, kScreenRows) << "glyph written below the screen";
        ASSERT_GE(column_, 0) << "glyph written left of the screen";
        ASSERT_LT(column_, kScreenColumns) << "glyph written past the last column";
        glyph_[row_][column_] = code_point;
        attribute_[row_][column_] = Pen();
        ++column_;
      }
    }
  }

  // Differences from the screen memory, as "column,row" list; empty when identical.
  std::string Compare(const TextScreen& screen) const {
    std::string differences;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (glyph_[row - 1][column - 1] != Cp437ToUnicode(screen.Char(column, row)) ||
            attribute_[row - 1][column - 1] != screen.Attr(column, row)) {
          differences += std::to_string(column) + "," + std::to_string(row) + " ";
        }
      }
    }
    bool visible = !screen.CursorHidden() && screen.CursorOnGrid();
    if (cursor_visible_ != visible) differences += "cursor visibility ";
    if (visible && (row_ != screen.cursor_row - 1 || column_ != screen.cursor_column - 1)) {
      differences += "cursor position ";
    }
    return differences;
  }

 private:
  int Pen() const {
    int bright = bold_ && mode_ == ColourMode::kAnsi8 ? 8 : 0;
    return (blink_ ? 0x80 : 0) | (background_ << 4) | foreground_ | bright;
  }

  int From256(int index) const {
    for (int i = 0; i < 16; ++i) {
      if (Nearest256(VgaColour(i)) == index) return i;
    }
    ADD_FAILURE() << "256-colour index " << index << " stands for no PC colour";
    return 0;
  }

  int FromRgb(int r, int g, int b) const {
    for (int i = 0; i < 16; ++i) {
      Rgb c = VgaColour(i);
      if (c.r == r && c.g == g && c.b == b) return i;
    }
    ADD_FAILURE() << "colour outside the VGA palette";
    return 0;
  }

  int FromAnsi(int ansi) const {
    for (int i = 0; i < 8; ++i) {
      if (AnsiColour(i) == ansi) return i;
    }
    return 0;
  }

  size_t Control(const std::string& bytes, size_t i) {
    EXPECT_EQ(bytes[i + 1], '[');
    size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
    std::string body = bytes.substr(i + 2, end - i - 2);
    char final = bytes[end];
    if (body == "?25" && final == 'h') {
      cursor_visible_ = true;
    } else if (body == "?25" && final == 'l') {
      cursor_visible_ = false;
    } else {
      std::vector<int> numbers;
      size_t pos = 0;
      while (pos <= body.size()) {
        size_t next = body.find(';', pos);
        if (next == std::string::npos) next = body.size();
        numbers.push_back(next > pos ? std::stoi(body.substr(pos, next - pos)) : 0);
        pos = next + 1;
      }
      if (final == 'H') {
        row_ = numbers[0] - 1 - top_;
        column_ = numbers[1] - 1 - left_;
      } else if (final == 'C') {
        EXPECT_GE(column_, 0);
        column_ += numbers[0];
      } else if (final == 'J') {
      } else if (final == 'm') {
        Sgr(numbers);
      } else {
        ADD_FAILURE() << "unexpected control " << body << final;
      }
    }
    return end + 1;
  }

  void Sgr(const std::vector<int>& n) {
    for (size_t k = 0; k < n.size(); ++k) {
      int p = n[k];
      if (p == 0) {
        blink_ = false;
        bold_ = false;
        foreground_ = 7;  // what the model calls the terminal's default colours
        background_ = 0;
      } else if (p == 1 && mode_ == ColourMode::kAnsi8) {
        bold_ = true;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 25) {
        blink_ = false;
      } else if (p >= 30 && p <= 37) {
        foreground_ = FromAnsi(p - 30);
      } else if (p >= 90 && p <= 97) {
        foreground_ = FromAnsi(p - 90) + 8;
      } else if (p >= 40 && p <= 47) {
        background_ = FromAnsi(p - 40);
      } else if ((p == 38 || p == 48) && n[k + 1] == 2) {
        int colour = FromRgb(n[k + 2], n[k + 3], n[k + 4]);
        (p == 38 ? foreground_ : background_) = colour;
        k += 4;
      } else if ((p == 38 || p == 48) && n[k + 1] == 5 && mode_ == ColourMode::kPalette256) {
        (p == 38 ? foreground_ : background_) = From256(n[k + 2]);
        k += 2;
      } else {
        ADD_FAILURE() << "unexpected SGR " << p << " in mode " << static_cast<int>(mode_);
      }
    }
  }

  ColourMode mode_;
  int top_, left_;
  char32_t glyph_[kScreenRows][kScreenColumns] = {};
  int attribute_[kScreenRows][kScreenColumns] = {};
  int row_ = -1, column_ = -1;
  bool cursor_visible_ = true;
  bool blink_ = false;
  bool bold_ = false;
  int foreground_ = 7, background_ = 0;
};

TextScreen BlankScreen() {
  TextScreen screen;
  for (int i = 0; i < kScreenCells; ++i) {
    screen.cells[i * 2] = ' ';
    screen.cells[i * 2 + 1] = 0x07;
  }
  screen.cursor_start |= 0x20;
  return screen;
}

void Put(TextScreen& screen, int column, int row, uint8_t character, uint8_t attribute) {
  screen.cells[TextScreen::Offset(column, row)] = character;
  screen.cells[TextScreen::Offset(column, row) + 1] = attribute;
}

// The bytes of one frame.
std::string Frame(Renderer& renderer, const TextScreen& screen) {
  std::string out;
  renderer.Render(screen, out);
  return out;
}

// Random frames as the installer makes them: filled rectangles (windows opening and closing),
// single cells, recoloured runs, the cursor moving, showing and hiding; on a terminal of the
// screen's size and centred on a larger one (120 x 40), where no move may assume the screen
// starts in the terminal's first column.
TEST(Renderer, EveryFrameLeavesTheTerminalShowingTheScreenMemory) {
  struct Layout {
    ColourMode mode;
    int top, left;
  } layouts[] = {
      {ColourMode::kAnsi8, 0, 0},      {ColourMode::kAnsi16, 0, 0},
      {ColourMode::kPalette256, 0, 0}, {ColourMode::kTrueColour, 0, 0},
      {ColourMode::kAnsi16, 7, 20},    {ColourMode::kTrueColour, 7, 20},
  };
  for (const Layout& layout : layouts) {
    const ColourMode mode = layout.mode;
    Renderer renderer(AnsiCaps(mode));
    if (layout.top != 0 || layout.left != 0) {
      renderer.SetOrigin(layout.top, layout.left, [](int row, int column) {
        return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
      });
    }
    ModelTerminal terminal(mode, layout.top, layout.left);
    std::mt19937 random(1234);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    TextScreen screen = BlankScreen();
    for (int frame = 0; frame < 300; ++frame) {
      int kind = pick(0, 3);
      if (kind == 0) {
        int left = pick(1, 80), top = pick(1, 25);
        int right = pick(left, 80), bottom = pick(top, 25);
        auto character = static_cast<uint8_t>(pick(0, 255));
        auto attribute = static_cast<uint8_t>(pick(0, 255));
        for (int row = top; row <= bottom; ++row) {
          for (int column = left; column <= right; ++column) {
            Put(screen, column, row, character, attribute);
          }
        }
      } else if (kind == 1) {
        for (int n = pick(1, 5); n > 0; --n) {
          Put(screen, pick(1, 80), pick(1, 25), static_cast<uint8_t>(pick(0, 255)),
              static_cast<uint8_t>(pick(0, 255)));
        }
      } else if (kind == 2) {
        int start = pick(0, kScreenCells - 1);
        auto attribute = static_cast<uint8_t>(pick(0, 255));
        for (int i = start; i < std::min(kScreenCells, start + pick(1, 200)); ++i) {
          screen.cells[i * 2 + 1] = attribute;
        }
      }
      screen.cursor_column = pick(0, 81);
      screen.cursor_row = pick(0, 26);
      screen.cursor_start = static_cast<uint8_t>(pick(0, 1) ? 0x06 : 0x26);
      std::string out = Frame(renderer, screen);
      terminal.Feed(out);
      ASSERT_EQ(terminal.Compare(screen), "")
          << "mode " << static_cast<int>(mode) << " at " << layout.left << "," << layout.top
          << " frame " << frame;
    }
  }
}

// Back to the screen's first column on the cursor's row: a carriage return where the screen
// starts in the terminal's first column, an address where it is centred.
TEST(Renderer, ACentredScreenIsNeverReachedByCarriageReturn) {
  struct Case {
    int top, left;
    std::string expected;
  } cases[] = {
      {0, 0, "\x1b[?25l\rY\x1b[8C\x1b[?25h"},
      {7, 20, "\x1b[?25l\x1b[12;21HY\x1b[8C\x1b[?25h"},
  };
  for (const Case& c : cases) {
    Renderer renderer(AnsiCaps(ColourMode::kAnsi16));
    renderer.SetOrigin(c.top, c.left, [](int row, int column) {
      return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    });
    TextScreen screen = BlankScreen();
    screen.cursor_start = 0x06;  // shown
    screen.cursor_column = 10;
    screen.cursor_row = 5;
    Frame(renderer, screen);
    Put(screen, 1, 5, 'Y', 0x07);
    EXPECT_EQ(Frame(renderer, screen), c.expected) << c.left;
  }
}

// Exact bytes for small changes over a blank light-grey screen whose first frame is drawn.
TEST(Renderer, SmallChangesSendOnlyTheChangedCellsAndTheCheapestMoves) {
  struct Change {
    int column, row;
    uint8_t character, attribute;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing changed", {}, ""},
      {"one cell, new colour", {{10, 5, 'X', 0x1E}}, "\x1b[5;10H\x1b[93m\x1b[44mX"},
      {"short gap re-sent", {{10, 5, 'X', 0x07}, {12, 5, 'Y', 0x07}}, "\x1b[5;10HX Y"},
      {"long gap skipped", {{10, 5, 'X', 0x07}, {40, 5, 'Y', 0x07}}, "\x1b[5;10HX\x1b[29CY"},
      {"gap in another colour not re-sent",
       {{10, 5, ' ', 0x70}, {11, 5, 'X', 0x07}, {9, 6, 'A', 0x70}, {11, 6, 'B', 0x70}},
       "\x1b[5;10H\x1b[30m\x1b[47m \x1b[37m\x1b[40mX\x1b[6;9H\x1b[30m\x1b[47mA\x1b[1CB"},
      {"next row from column 1", {{80, 5, 'X', 0x07}, {1, 6, 'Y', 0x07}}, "\x1b[5;80HX\x1b[6;1HY"},
      {"box glyph as UTF-8", {{1, 1, 0xC9, 0x07}}, "\x1b[1;1H\xe2\x95\x94"},
      {"code 0 draws blank", {{1, 1, 0x00, 0x0F}}, "\x1b[1;1H\x1b[97m "},
      // Never as controls: code 27 would start an escape sequence.
      {"codes 27 and 127 draw their pictures",
       {{1, 1, 0x1B, 0x07}, {2, 1, 0x7F, 0x07}},
       "\x1b[1;1H\xe2\x86\x90\xe2\x8c\x82"},
  };
  for (const Case& c : cases) {
    Renderer renderer(AnsiCaps(ColourMode::kAnsi16));
    TextScreen screen = BlankScreen();
    // Leaves the cursor where terminals disagree, so every case starts with an absolute move.
    Put(screen, 80, 25, 'Z', 0x07);
    std::string first = Frame(renderer, screen);
    Put(screen, 80, 25, ' ', 0x07);
    std::string restore = Frame(renderer, screen);
    for (const Change& change : c.changes) {
      Put(screen, change.column, change.row, change.character, change.attribute);
    }
    std::string out = Frame(renderer, screen);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Renderer, CursorIsShownOnlyWhereTheInstallerShowsIt) {
  Renderer renderer(AnsiCaps(ColourMode::kAnsi16));
  TextScreen screen = BlankScreen();
  std::string out = Frame(renderer, screen);
  EXPECT_EQ(out.substr(0, 6), "\x1b[?25l") << "hidden at start";
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);

  screen.cursor_start = 0x06;
  screen.cursor_column = 3;
  screen.cursor_row = 4;
  out = Frame(renderer, screen);
  EXPECT_EQ(out, "\x1b[4;3H\x1b[?25h");

  screen.cursor_column = 0;  // off the grid: out of sight although not hidden
  out = Frame(renderer, screen);
  EXPECT_EQ(out, "\x1b[?25l");

  // While cells are drawn a visible cursor is hidden, so it does not flicker across.
  screen.cursor_column = 3;
  out = Frame(renderer, screen);
  Put(screen, 20, 20, 'X', 0x07);
  out = Frame(renderer, screen);
  EXPECT_EQ(out, "\x1b[?25l\x1b[20;20HX\x1b[4;3H\x1b[?25h");
}

TEST(Renderer, BlinkBitShownAsBlinkOrPlain) {
  struct Case {
    const char* name;
    bool can_blink;
    std::string on, off;
  };
  const Case cases[] = {
      {"blinking terminal", true, "\x1b[1;1H\x1b[5mX", "\r\x1b[25mX"},
      {"terminal without blink", false, "", ""},
  };
  for (const Case& c : cases) {
    TerminalCaps caps = AnsiCaps(ColourMode::kAnsi16);
    if (!c.can_blink) caps.blink_on.clear();
    Renderer renderer(caps);
    TextScreen screen = BlankScreen();
    Put(screen, 1, 1, 'X', 0x07);
    std::string out = Frame(renderer, screen);
    Put(screen, 1, 1, 'X', 0x87);
    out = Frame(renderer, screen);
    EXPECT_EQ(out, c.on) << c.name;
    Put(screen, 1, 1, 'X', 0x07);
    out = Frame(renderer, screen);
    EXPECT_EQ(out, c.off) << c.name;
  }
}

// Eight-colour terminals show bright foregrounds as bold, which only a reset takes away.
TEST(Renderer, EightColoursUseBoldForBright) {
  Renderer renderer(AnsiCaps(ColourMode::kAnsi8));
  TextScreen screen = BlankScreen();
  Put(screen, 1, 1, 'X', 0x07);
  std::string out = Frame(renderer, screen);
  Put(screen, 1, 1, 'X', 0x1E);
  out = Frame(renderer, screen);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[1m\x1b[33m\x1b[44mX");
  Put(screen, 1, 1, 'X', 0x16);
  out = Frame(renderer, screen);
  EXPECT_EQ(out, "\r\x1b[0m\x1b[33m\x1b[44mX");
}

TEST(Palette, VgaColoursMapToTheirNearest256Entries) {
  // Black, blue, green, cyan, red, magenta, brown, light grey, then the bright eight.
  const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Nearest256(VgaColour(i)), expected[i]) << "colour " << i;
}

}  // namespace
}  // namespace platform
