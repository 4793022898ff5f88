// The VGA text-mode picture. A cell is 9 pixels wide: the card draws the 8 glyph columns and a
// ninth that repeats the eighth for the line-drawing codes C0h-DFh (so lines join up) and is
// background for the rest. Attribute bit 7 is blink, so the background has 8 colours.
#include "platform/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#ifdef FILRUN_HAVE_PNG
#include <png.h>
#endif

#include "platform/cp437.h"

namespace platform {

namespace {

// The cursor's scan lines in a 16-line cell. A shape within 0..7 was set for the 8-line
// cells of the CGA, and the VGA BIOS scales it: the default 6-7 becomes 13-14.
void CursorLines(const TextScreen& screen, int& first, int& last) {
  // The low five bits hold the scan line. The hidden flag 0x20, which ParseSnapshot sets in
  // cursor_start, lies outside the mask and so cannot shift the shape.
  first = screen.cursor_start & 0x1F;
  last = screen.cursor_end & 0x1F;
  // Both ends must be within 0..7 to be scaled. A full CGA block 0-7 becomes 1-14, while 0-15 is
  // taken as already meant for 16 lines and stays as it is.
  if (first <= 7 && last <= 7) {
    first = first * 2 + 1;
    last = last * 2;
  }
  if (first > kGlyphHeight - 1) first = kGlyphHeight - 1;
  if (last > kGlyphHeight - 1) last = kGlyphHeight - 1;
}

}  // namespace

// Each cell fills its own 9 x 16 block and nothing else, so every pixel is set exactly once and
// the order of the cells does not matter.
std::vector<Rgb> RenderScreen(const TextScreen& screen, const ConsoleFont& font) {
  std::vector<Rgb> pixels(static_cast<size_t>(kScreenshotWidth) * kScreenshotHeight);
  const bool cursor_shown = !screen.CursorHidden() && screen.CursorOnGrid();
  int cursor_first = 0;
  int cursor_last = 0;
  CursorLines(screen, cursor_first, cursor_last);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const uint8_t c = screen.Char(column, row);
      const uint8_t a = screen.Attr(column, row);
      // Attribute 1Fh gives foreground 15 on background 1, and 9Fh gives the same picture because
      // bit 7 is masked off.
      const Rgb foreground = VgaColour(a & 0x0F);
      const Rgb background = VgaColour((a >> 4) & 0x07);
      const bool line_drawing = c >= 0xC0 && c <= 0xDF;
      const bool cursor_here =
          cursor_shown && column == screen.cursor_column && row == screen.cursor_row;
      for (int line = 0; line < kGlyphHeight; ++line) {
        uint8_t bits = font.glyphs[c][static_cast<size_t>(line)];
        // A start line after the end line splits the cursor in two, as on the card.
        const bool cursor_line = cursor_here && (cursor_first <= cursor_last
                                                     ? line >= cursor_first && line <= cursor_last
                                                     : line >= cursor_first || line <= cursor_last);
        // A cursor line covers the glyph completely. The ninth column has no bit here, so it tests
        // cursor_line itself; otherwise the cursor would be 8 pixels wide on most characters.
        if (cursor_line) bits = 0xFF;
        Rgb* out = &pixels[static_cast<size_t>((row - 1) * kGlyphHeight + line) * kScreenshotWidth +
                           static_cast<size_t>((column - 1) * kCellWidth)];
        for (int x = 0; x < kGlyphWidth; ++x) {
          out[x] = (bits & (0x80 >> x)) != 0 ? foreground : background;
        }
        out[kGlyphWidth] =
            cursor_line || (line_drawing && (bits & 1) != 0) ? foreground : background;
      }
    }
  }
  return pixels;
}

#ifdef FILRUN_HAVE_PNG

bool PngSupported() {
  return true;
}

namespace {

// libpng reports errors by longjmp; nothing with a destructor lives between here and there.
bool WritePngRows(FILE* file, png_bytep* rows, int width, int height) {
  // With no handlers given, libpng uses its own, which jumps to the buffer set below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error comes back here with another value and takes
  // the clean-up branch. Neither pointer is changed after this, so both still hold their values
  // after the jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace {

// The work behind WritePng and WriteNewPng, which differ only in `flags`. `pixels` must hold at
// least width * height entries, since the row pointers go straight into it.
bool WritePngFile(const std::string& host_path, int flags, const std::vector<Rgb>& pixels,
                  int width, int height, bool& exists, std::string& error) {
  // libpng reads the rows as packed RGB bytes, so padding in Rgb would shift the colours.
  static_assert(sizeof(Rgb) == 3);
  exists = false;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(
        reinterpret_cast<const png_byte*>(&pixels[static_cast<size_t>(y) * width]));
  }
  // With O_TRUNC a link at this name makes the open fail; with O_EXCL it counts as a name already
  // taken.
  const int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
  if (fd < 0 && errno == EEXIST) {
    exists = true;
    error = host_path + " exists";
    return false;
  }
  // Once fdopen succeeds, the stream owns the descriptor and fclose closes it. If it fails, the
  // descriptor must be closed by hand.
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    error = "cannot write " + host_path;
    return false;
  }
  bool written = WritePngRows(file, rows.data(), width, height);
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failing
  // fclose.
  if (std::fclose(file) != 0) written = false;
  if (!written) error = "cannot write " + host_path;
  return written;
}

}  // namespace

bool WritePng(const std::string& host_path, const std::vector<Rgb>& pixels, int width, int height,
              std::string& error) {
  bool exists = false;
  return WritePngFile(host_path, O_TRUNC, pixels, width, height, exists, error);
}

bool WriteNewPng(const std::string& host_path, const std::vector<Rgb>& pixels, int width,
                 int height, bool& exists, std::string& error) {
  return WritePngFile(host_path, O_EXCL, pixels, width, height, exists, error);
}

#else

bool PngSupported() {
  return false;
}

bool WritePng(const std::string& host_path, const std::vector<Rgb>&, int, int, std::string& error) {
  error = "cannot write " + host_path + ": this filrun was built without libpng";
  return false;
}

bool WriteNewPng(const std::string& host_path, const std::vector<Rgb>& pixels, int width,
                 int height, bool& exists, std::string& error) {
  // Keeps the caller from taking the missing libpng for a name that is in use.
  exists = false;
  return WritePng(host_path, pixels, width, height, error);
}

#endif

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Reads in the order FormatSnapshot writes: characters, attributes, cursor. The screen is reset
// first, so after a failure it holds only what was read up to that point. Character 0 was written
// as a space and comes back as one.
bool ParseSnapshot(std::string_view text, TextScreen& screen, std::string& error) {
  screen = TextScreen{};
  size_t pos = 0;
  int line_number = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) {
      ++line_number;  // the line that is missing
      return false;
    }
    size_t end = text.find('\n', pos);
    // A last line without a newline is accepted; `pos` then ends up past the text, which the >=
    // test above allows for.
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    return true;
  };
  auto fail = [&](const std::string& what) {
    error = std::to_string(line_number) + ": " + what;
    return false;
  };
  std::string_view line;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!next_line(line)) return fail("the snapshot ends before its 25 lines of characters");
    size_t at = 0;
    for (int column = 1; column <= kScreenColumns; ++column) {
      char32_t code_point = 0;
      if (at >= line.size()) return fail("a line of characters has fewer than 80");
      if (!DecodeUtf8(line, at, code_point)) return fail("the line is not valid UTF-8");
      const int byte = UnicodeToCp437(code_point);
      if (byte < 0) return fail("a character that code page 437 does not have");
      screen.cells[static_cast<size_t>(TextScreen::Offset(column, row))] =
          static_cast<uint8_t>(byte);
    }
    // Bytes left after 80 characters are refused, and that includes the carriage return of a CRLF
    // line end.
    if (at != line.size()) return fail("a line of characters has more than 80");
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!next_line(line)) return fail("the snapshot ends before its 25 lines of attributes");
    if (line.size() != kScreenColumns * 2) return fail("a line of attributes is not 160 digits");
    for (int column = 1; column <= kScreenColumns; ++column) {
      const int high = HexValue(line[static_cast<size_t>(column - 1) * 2]);
      const int low = HexValue(line[static_cast<size_t>(column - 1) * 2 + 1]);
      if (high < 0 || low < 0) return fail("an attribute is not two hexadecimal digits");
      // The attribute byte follows its character byte in the cell. The digits 1F give 1 * 16 + 15
      // = 31.
      screen.cells[static_cast<size_t>(TextScreen::Offset(column, row)) + 1] =
          static_cast<uint8_t>(high * 16 + low);
    }
  }
  if (!next_line(line)) return fail("the snapshot has no cursor line");
  int column = 0;
  int row = 0;
  char shown[8] = {};
  // sscanf needs a terminating null, which a string_view does not promise.
  const std::string cursor(line);
  int consumed = 0;
  // %n is not counted in the result, so three fields mean success, and comparing its value with
  // the length refuses trailing text. %7s leaves room for the null in `shown`.
  if (std::sscanf(cursor.c_str(), "cursor %d %d %7s%n", &column, &row, shown, &consumed) != 3 ||
      static_cast<size_t>(consumed) != cursor.size() ||
      (std::string_view(shown) != "shown" && std::string_view(shown) != "hidden")) {
    return fail("the cursor line is not \"cursor COLUMN ROW shown|hidden\"");
  }
  screen.cursor_column = column;
  screen.cursor_row = row;
  // Only the hidden flag is added, so the default start line stays in the low bits.
  if (std::string_view(shown) == "hidden") screen.cursor_start |= 0x20;
  return true;
}

}  // namespace platform
