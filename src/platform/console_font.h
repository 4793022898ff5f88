// A code-page-437 set of 8 x 16 glyphs, taken at run time from a Linux console font (PSF1 or
// PSF2, gzip-compressed or not) through its Unicode table: a console font orders its glyphs as
// it likes, so each CP437 byte is found by the character it shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

struct ConsoleFont {
  // Per CP437 byte, one byte per scan line, the leftmost pixel in bit 7.
  std::array<std::array<uint8_t, kGlyphHeight>, 256> glyphs{};
  // How many of the 256 the font had a glyph for; the others are blank (0 and 20h anyway).
  int mapped = 0;
};

// Parses the font's bytes (already uncompressed). False with `error` set when they are no PSF,
// not 8 x 16, have no Unicode table or are cut short.
bool ParseConsoleFont(std::string_view bytes, ConsoleFont& font, std::string& error);

// Reads a font file, gunzipping it when it is compressed.
bool LoadConsoleFont(const std::string& host_path, ConsoleFont& font, std::string& error);

// The Debian console fonts tried when none is named, best coverage of CP437 first.
std::vector<std::string> DefaultConsoleFonts();

// The first of DefaultConsoleFonts that loads; `error` names the package when none does.
bool LoadDefaultConsoleFont(ConsoleFont& font, std::string& error);

}  // namespace platform
