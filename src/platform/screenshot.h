// Screenshots (--png): the text screen as a VGA card in text mode shows it, 720 x 400 pixels of
// 9 x 16 per cell, in the card's 16 default colours; and the snapshot text read back into a
// screen, so that an earlier run's snapshot can be drawn too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_font.h"
#include "platform/terminal_render.h"
#include "platform/text_screen.h"

namespace platform {

inline constexpr int kCellWidth = 9;
inline constexpr int kScreenshotWidth = kScreenColumns * kCellWidth;  // 720
inline constexpr int kScreenshotHeight = kScreenRows * kGlyphHeight;  // 400

// Row-major pixels. Blinking cells are drawn in their visible phase; the cursor, where it is
// shown, as the scan lines of its shape in the cell's foreground colour.
std::vector<Rgb> RenderScreen(const TextScreen& screen, const ConsoleFont& font);

// Whether this build can write PNG files.
bool PngSupported();

// Writes the pixels as an RGB PNG (created or replaced). False with `error` set on failure.
bool WritePng(const std::string& host_path, const std::vector<Rgb>& pixels, int width, int height,
              std::string& error);

// The same, but only as a new file (never through a link): false with `exists` set when the
// name is taken.
bool WriteNewPng(const std::string& host_path, const std::vector<Rgb>& pixels, int width,
                 int height, bool& exists, std::string& error);

// Reads a snapshot file's text (the format of FormatSnapshot) back. The cursor gets the
// default shape, which the snapshot does not keep. False with `error` ("LINE: what") when the
// text is not a snapshot.
bool ParseSnapshot(std::string_view text, TextScreen& screen, std::string& error);

}  // namespace platform
