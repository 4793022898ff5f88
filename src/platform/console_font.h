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
  // Which bytes the font had a glyph for, and how many; the others are blank.
  std::array<bool, 256> has{};
  int mapped = 0;
};

// Takes the glyphs that `font` lacks from `other`.
void FillMissingGlyphs(ConsoleFont& font, const ConsoleFont& other);

// Parses the font's bytes (already uncompressed). False with `error` set when they are no PSF,
// not 8 x 16, have no Unicode table or are cut short.
bool ParseConsoleFont(std::string_view bytes, ConsoleFont& font, std::string& error);

// Reads a font file, gunzipping it when it is compressed.
bool LoadConsoleFont(const std::string& host_path, ConsoleFont& font, std::string& error);

// The Debian console fonts used when none is named, best coverage of CP437 first. None has
// every picture of the code page, so the later ones fill in what the first lacks.
std::vector<std::string> DefaultConsoleFonts();

// DefaultConsoleFonts, one filling the gaps of another; `error` names the package when none
// loads.
bool LoadDefaultConsoleFont(ConsoleFont& font, std::string& error);

}  // namespace platform
