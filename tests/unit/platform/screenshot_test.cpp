// Screenshots: console fonts read by their Unicode table, the VGA text-mode picture, the PNG as
// libpng reads it back, and snapshot text read back into a screen.
#include "platform/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console_font.h"
#include "platform/snapshot.h"

namespace platform {
namespace {

// A PSF2 font of `count` glyphs whose glyph g has every scan line g + 1, each glyph listing
// the characters of `table[g]` (UTF-8).
std::string Psf2(int width, int height, uint32_t flags, const std::vector<std::string>& table) {
  auto u32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out;
  u32(out, 0x864AB572);
  u32(out, 0);
  u32(out, 32);
  u32(out, flags);
  u32(out, static_cast<uint32_t>(table.size()));
  u32(out, static_cast<uint32_t>(height * ((width + 7) / 8)));
  u32(out, static_cast<uint32_t>(height));
  u32(out, static_cast<uint32_t>(width));
  for (size_t g = 0; g < table.size(); ++g) {
    out += std::string(static_cast<size_t>(height * ((width + 7) / 8)), static_cast<char>(g + 1));
  }
  for (const std::string& characters : table) out += characters + "\xFF";
  return out;
}

// The PSF1 form of the same: 256 glyphs, a 16-bit table.
std::string Psf1(uint8_t mode, uint8_t height, const std::vector<std::vector<uint16_t>>& table) {
  std::string out = {'\x36', '\x04', static_cast<char>(mode), static_cast<char>(height)};
  for (int g = 0; g < 256; ++g) out += std::string(height, static_cast<char>(g + 1));
  for (int g = 0; g < 256; ++g) {
    std::vector<uint16_t> codes =
        g < static_cast<int>(table.size()) ? table[g] : std::vector<uint16_t>{};
    codes.push_back(0xFFFF);
    for (uint16_t code : codes) {
      out += static_cast<char>(code & 0xFF);
      out += static_cast<char>(code >> 8);
    }
  }
  return out;
}

TEST(ConsoleFont, GlyphsAreFoundThroughTheUnicodeTable) {
  // Glyph 0: "A"; glyph 1: the full block and, in a sequence only, "B"; glyph 2: the pointer
  // as the fonts file it.
  ConsoleFont font;
  std::string error;
  ASSERT_TRUE(ParseConsoleFont(Psf2(8, 16, 1,
                                    {"A",
                                     "\xE2\x96\x88\xFE"
                                     "B",
                                     "\xE2\x96\xB6"}),
                               font, error))
      << error;
  EXPECT_EQ(font.glyphs['A'][0], 1);
  EXPECT_EQ(font.glyphs[0xDB][15], 2);
  EXPECT_EQ(font.glyphs[0x10][7], 3);
  EXPECT_FALSE(font.has['B']);
  EXPECT_EQ(font.glyphs['B'][0], 0);
  EXPECT_EQ(font.mapped, 3);

  ASSERT_TRUE(ParseConsoleFont(Psf1(0x02, 16, {{'A'}, {0x2588, 0xFFFE, 'B'}}), font, error))
      << error;
  EXPECT_EQ(font.glyphs['A'][3], 1);
  EXPECT_EQ(font.glyphs[0xDB][3], 2);
  EXPECT_FALSE(font.has['B']);

  ConsoleFont gaps;
  ASSERT_TRUE(ParseConsoleFont(Psf2(8, 16, 1, {"B"}), gaps, error));
  FillMissingGlyphs(font, gaps);
  EXPECT_EQ(font.glyphs['B'][0], 1);
  EXPECT_EQ(font.glyphs['A'][0], 1);  // kept from the first font
}

TEST(ConsoleFont, FontsThatCannotServeAreRefused) {
  const std::string good = Psf2(8, 16, 1, {"A"});
  struct Case {
    std::string bytes;
    const char* error_part;
  } cases[] = {
      {"", "not a PSF"},
      {"hello, world, this is no font at all", "not a PSF"},
      {Psf2(8, 14, 1, {"A"}), "8 x 16"},
      {Psf2(9, 16, 1, {"A"}), "8 x 16"},
      {Psf2(8, 16, 0, {"A"}), "no Unicode table"},
      {good.substr(0, good.size() - 1), "cut short"},  // the table's end mark
      {good.substr(0, 40), "cut short"},
      {Psf2(8, 16, 1, {"\xC3"}), "cut short"},  // a broken UTF-8 character
      {Psf1(0x00, 16, {{'A'}}), "no Unicode table"},
      {Psf1(0x02, 8, {{'A'}}), "8 x 16"},
      {Psf1(0x02, 16, {{'A'}}).substr(0, 4 + 256 * 16 + 3), "cut short"},
  };
  for (const Case& c : cases) {
    ConsoleFont font;
    std::string error;
    EXPECT_FALSE(ParseConsoleFont(c.bytes, font, error)) << c.error_part;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  ConsoleFont font;
  std::string error;
  EXPECT_FALSE(LoadConsoleFont("/nonexistent/font.psf.gz", font, error));
  EXPECT_FALSE(LoadConsoleFont("/", font, error));
  EXPECT_NE(error.find("cannot read font /"), std::string::npos) << error;
}

// The Debian font package is a test dependency: the whole code page must be drawable.
TEST(ConsoleFont, DebianFontsCoverTheCodePage) {
  ConsoleFont font;
  std::string error;
  ASSERT_TRUE(LoadDefaultConsoleFont(font, error)) << error;
  EXPECT_EQ(font.mapped, 255);
  for (int line = 0; line < kGlyphHeight; ++line) {
    EXPECT_EQ(font.glyphs[0xDB][line], 0xFF);  // the full block
    EXPECT_EQ(font.glyphs[' '][line], 0x00);
    EXPECT_EQ(font.glyphs[0xDC][line], line >= 8 ? 0xFF : 0x00);  // the lower half block
  }
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes an RGB PNG with libpng, as any viewer would.
bool ReadPng(const std::string& path, Picture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  picture.width = static_cast<int>(png_get_image_width(png, info));
  picture.height = static_cast<int>(png_get_image_height(png, info));
  const bool rgb8 =
      png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
  picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, Rgb{});
  for (int y = 0; y < picture.height; ++y) {
    rows.push_back(
        reinterpret_cast<png_bytep>(&picture.pixels[static_cast<size_t>(y) * picture.width]));
  }
  if (rgb8) png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return rgb8;
}

bool Same(Rgb a, Rgb b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(Screenshot, PngShowsTheCellsAsTheVgaDrawsThem) {
  ConsoleFont font;
  std::string error;
  ASSERT_TRUE(LoadDefaultConsoleFont(font, error)) << error;
  TextScreen screen;
  for (int i = 0; i < kScreenCells; ++i) {
    screen.cells[static_cast<size_t>(i) * 2] = ' ';
    screen.cells[static_cast<size_t>(i) * 2 + 1] = 0x1F;  // white on blue
  }
  auto put = [&](int column, int row, uint8_t c, uint8_t a) {
    screen.cells[static_cast<size_t>(TextScreen::Offset(column, row))] = c;
    screen.cells[static_cast<size_t>(TextScreen::Offset(column, row)) + 1] = a;
  };
  put(1, 1, 'A', 0x1E);     // yellow on blue
  put(2, 1, 0xC4, 0x4F);    // the horizontal line: its ninth column is drawn
  put(3, 1, 0xDB, 0x2A);    // the full block joins its neighbour too
  put(80, 25, 'W', 0xCE);   // blinking: shown in its visible phase over red
  put(40, 12, 0xB3, 0x70);  // the vertical line: ninth column blank like the rest of 0B0h-0BFh
  screen.cursor_column = 10;
  screen.cursor_row = 5;  // over a blank; the default shape 6-7 is lines 13 and 14 on the VGA

  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("filrun-shot-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(WritePng(path.string(), RenderScreen(screen, font), kScreenshotWidth,
                       kScreenshotHeight, error))
      << error;
  Picture picture;
  ASSERT_TRUE(ReadPng(path.string(), picture));
  std::filesystem::remove(path);
  ASSERT_EQ(picture.width, 720);
  ASSERT_EQ(picture.height, 400);

  const Rgb blue{0x00, 0x00, 0xAA}, yellow{0xFF, 0xFF, 0x55}, white{0xFF, 0xFF, 0xFF},
      red{0xAA, 0x00, 0x00}, green{0x00, 0xAA, 0x00}, bright_green{0x55, 0xFF, 0x55},
      grey{0xAA, 0xAA, 0xAA}, black{0x00, 0x00, 0x00};
  // A cell's pixels are its glyph's bits in its two colours; the ninth column as the card
  // draws it.
  auto expect_cell = [&](int column, int row, uint8_t c, Rgb fg, Rgb bg, bool ninth_repeats) {
    for (int line = 0; line < 16; ++line) {
      for (int x = 0; x < 9; ++x) {
        const int bit = x < 8 ? (font.glyphs[c][line] >> (7 - x)) & 1
                              : (ninth_repeats ? font.glyphs[c][line] & 1 : 0);
        const Rgb want = bit != 0 ? fg : bg;
        const Rgb got = picture.At((column - 1) * 9 + x, (row - 1) * 16 + line);
        ASSERT_TRUE(Same(got, want))
            << "cell " << column << "," << row << " pixel " << x << "," << line << " is "
            << int(got.r) << "/" << int(got.g) << "/" << int(got.b);
      }
    }
  };
  expect_cell(1, 1, 'A', yellow, blue, false);
  expect_cell(2, 1, 0xC4, white, red, true);
  expect_cell(3, 1, 0xDB, bright_green, green, true);
  expect_cell(80, 25, 'W', yellow, red, false);
  expect_cell(40, 12, 0xB3, black, grey, false);
  expect_cell(20, 20, ' ', white, blue, false);

  // The glyphs themselves: an A has pixels, the line runs through the middle, the block fills.
  int a_pixels = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) a_pixels += Same(picture.At(x, y), yellow);
  }
  EXPECT_GT(a_pixels, 20);
  int line_row = -1;
  for (int y = 0; y < 16; ++y) {
    if (font.glyphs[0xC4][y] == 0xFF) line_row = y;
  }
  ASSERT_GE(line_row, 0);
  for (int x = 9; x < 18; ++x) EXPECT_TRUE(Same(picture.At(x, line_row), white)) << x;
  for (int x = 18; x < 27; ++x) EXPECT_TRUE(Same(picture.At(x, 0), bright_green)) << x;
  EXPECT_TRUE(Same(picture.At(8, 0), blue));  // the A's ninth column

  // The cursor: scan lines 13 and 14 of its cell in the cell's foreground, all nine columns.
  for (int line = 0; line < 16; ++line) {
    const Rgb want = line == 13 || line == 14 ? white : blue;
    for (int x = 0; x < 9; ++x) EXPECT_TRUE(Same(picture.At(81 + x, 64 + line), want)) << line;
  }
  // A hidden cursor is not drawn.
  screen.cursor_start |= 0x20;
  EXPECT_TRUE(Same(RenderScreen(screen, font)[static_cast<size_t>(64 + 13) * 720 + 81], blue));
}

TEST(Screenshot, SnapshotTextReadsBackIntoTheScreen) {
  TextScreen screen;
  for (int i = 0; i < kScreenCells; ++i) {
    screen.cells[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(i % 256 == 0 ? ' ' : i % 256);
    screen.cells[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(i * 7);
  }
  screen.cursor_column = 12;
  screen.cursor_row = 3;
  const std::string text = FormatSnapshot(screen);
  TextScreen read;
  std::string error;
  ASSERT_TRUE(ParseSnapshot(text, read, error)) << error;
  EXPECT_EQ(read.cells, screen.cells);
  EXPECT_EQ(read.cursor_column, 12);
  EXPECT_EQ(read.cursor_row, 3);
  EXPECT_FALSE(read.CursorHidden());
  EXPECT_EQ(FormatSnapshot(read), text);

  const size_t attributes = text.find('\n', 0);
  const size_t cursor_line = text.rfind("cursor");
  struct Case {
    std::string text;
    const char* error_part;
  } cases[] = {
      {"", "1: the snapshot ends before its 25 lines of characters"},
      {text.substr(0, attributes) + "x" + text.substr(attributes),
       "1: a line of characters has more"},
      {text.substr(1), "1: a line of characters has fewer"},
      {"\xFF" + text.substr(1), "1: the line is not valid UTF-8"},
      {"\xE2\x82\xAC" + text.substr(1), "1: a character that code page 437 does not have"},
      {text.substr(0, cursor_line - 3) + "G0\n" + text.substr(cursor_line), "50: an attribute"},
      {text.substr(0, cursor_line), "51: the snapshot has no cursor line"},
      {text.substr(0, cursor_line) + "cursor 1 2 seen\n", "51: the cursor line"},
      {text.substr(0, cursor_line) + "cursor 1 2 shown extra\n", "51: the cursor line"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseSnapshot(c.text, read, error)) << c.error_part;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error << " / " << c.error_part;
  }
  ASSERT_TRUE(ParseSnapshot(text.substr(0, cursor_line) + "cursor 1 2 hidden", read, error));
  EXPECT_TRUE(read.CursorHidden());
}

}  // namespace
}  // namespace platform
