// Recordings: the asciicast's JSON, the headless timeline, and the GIF read back with giflib's
// decoder (frame count, size, palette, and the last frame equal to the screenshot's pixels).
#include "platform/recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/screenshot.h"

#ifdef FILRUN_HAVE_GIF
#include <gif_lib.h>
#endif

namespace {

using platform::CastWriter;
using platform::JsonEscape;
using platform::TextScreen;

TEST(Recording, JsonEscapeKeepsUtf8AndEscapesTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[0m", "\\u001b[0m"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\r\n\t", "\\u000d\\u000a\\u0009"},
      {"\xE2\x96\x88", "\xE2\x96\x88"},                          // U+2588, a CP437 block
      {"\xC3\xBC", "\xC3\xBC"},                                  // u umlaut
      {"\xFF", "\xEF\xBF\xBD"},                                  // no UTF-8 at all
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x96", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\x7f", "\\u007f"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(Recording, CastHasAHeaderAndEventsInTimeOrder) {
  CastWriter cast("INSTALL.FIL", "xterm-256color", std::nullopt);
  cast.Output(0.5, "\x1b[H");
  cast.Output(0.25, "late");  // never earlier than the event before
  cast.Output(1.0, "");       // nothing to play
  cast.Output(2.0, "end");
  EXPECT_EQ(cast.Text(),
            "{\"version\": 2, \"width\": 80, \"height\": 25, \"title\": \"INSTALL.FIL\", "
            "\"env\": {\"TERM\": \"xterm-256color\"}}\n"
            "[0.500000, \"o\", \"\\u001b[H\"]\n"
            "[0.500000, \"o\", \"late\"]\n"
            "[2.000000, \"o\", \"end\"]\n");
  CastWriter stamped("X", "xterm", 1700000000);
  EXPECT_NE(stamped.Text().find("\"timestamp\": 1700000000"), std::string::npos);
}

class StepClock : public platform::Clock {
 public:
  int32_t Hundredths() override { return now; }
  int32_t now = 0;
};

TEST(Recording, HeadlessTimeIsTheVirtualClockAsReadPlusADelayPerKey) {
  platform::Timeline timeline(0.6);
  auto inner = std::make_unique<StepClock>();
  StepClock& step = *inner;
  platform::TimedClock clock(std::move(inner), timeline);
  EXPECT_DOUBLE_EQ(timeline.Now(), 0);
  step.now = 24 * 60 * 60 * 100 - 50;  // half a second before midnight
  EXPECT_EQ(clock.Hundredths(), step.now);
  EXPECT_DOUBLE_EQ(timeline.Now(), 0);  // the first reading is the start
  step.now = 150;                       // 1.5 s after midnight
  EXPECT_EQ(clock.Hundredths(), 150);
  EXPECT_DOUBLE_EQ(timeline.Now(), 2.0);
  timeline.KeyRead();
  timeline.KeyRead();
  EXPECT_DOUBLE_EQ(timeline.Now(), 3.2);
  EXPECT_DOUBLE_EQ(timeline.Now(), 3.2);  // asking the time reads no clock

  // A virtual clock moves on at every reading: recording a run must not change its time.
  platform::VirtualClock plain;
  platform::Timeline other(0.6);
  platform::TimedClock wrapped(std::make_unique<platform::VirtualClock>(), other);
  for (int i = 0; i < 5; ++i) {
    other.Now();
    EXPECT_EQ(wrapped.Hundredths(), plain.Hundredths());
  }
}

TextScreen Screen(char fill, uint8_t attribute) {
  TextScreen screen;
  for (int i = 0; i < platform::kScreenCells; ++i) {
    screen.cells[2 * i] = static_cast<uint8_t>(fill);
    screen.cells[2 * i + 1] = attribute;
  }
  screen.cursor_start = 0x20;  // hidden
  return screen;
}

platform::ConsoleFont BlockFont() {
  platform::ConsoleFont font;
  for (int c = 0; c < 256; ++c) {
    for (int line = 0; line < platform::kGlyphHeight; ++line) {
      font.glyphs[c][line] = static_cast<uint8_t>((c * 37 + line * 11) & 0xFF);
    }
    font.has[c] = true;
  }
  font.mapped = 256;
  return font;
}

#ifdef FILRUN_HAVE_GIF
int ReadFromString(GifFileType* gif, GifByteType* bytes, int count) {
  auto* source = static_cast<std::pair<const std::string*, size_t>*>(gif->UserData);
  const int available = static_cast<int>(source->first->size() - source->second);
  const int n = std::min(count, available);
  std::memcpy(bytes, source->first->data() + source->second, n);
  source->second += n;
  return n;
}

TEST(Recording, GifFramesDecodeToTheScreensWithTheirDelays) {
  const platform::ConsoleFont font = BlockFont();
  platform::GifRecording gif(font);
  TextScreen first = Screen('A', 0x1F);
  TextScreen second = first;
  second.cells[TextScreen::Offset(10, 5)] = 'Z';
  second.cells[TextScreen::Offset(10, 5) + 1] = 0x4E;
  TextScreen flash = first;
  flash.cells[0] = 'F';
  gif.Frame(0.0, first);
  gif.Frame(0.3, first);  // nothing changed: the first frame only lasts longer
  gif.Frame(1.25, flash);
  gif.Frame(1.255, second);  // the flash was too short to be seen: left out
  EXPECT_EQ(gif.FrameCount(), 3u);
  std::string error;
  const std::string bytes = gif.Encode(2.0, error);
  ASSERT_FALSE(bytes.empty()) << error;

  std::pair<const std::string*, size_t> source(&bytes, 0);
  int code = 0;
  GifFileType* decoded = DGifOpen(&source, ReadFromString, &code);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(DGifSlurp(decoded), GIF_OK);
  EXPECT_EQ(decoded->SWidth, 720);
  EXPECT_EQ(decoded->SHeight, 400);
  ASSERT_EQ(decoded->ImageCount, 2);
  ASSERT_NE(decoded->SColorMap, nullptr);
  EXPECT_EQ(decoded->SColorMap->ColorCount, 16);
  for (int i = 0; i < 16; ++i) {
    const platform::Rgb c = platform::VgaColour(i);
    EXPECT_EQ(decoded->SColorMap->Colors[i].Red, c.r);
    EXPECT_EQ(decoded->SColorMap->Colors[i].Blue, c.b);
  }
  // Plays once: no loop (application) extension, only each frame's delay.
  EXPECT_EQ(decoded->ExtensionBlockCount, 0);
  for (int i = 0; i < decoded->ImageCount; ++i) {
    ASSERT_EQ(decoded->SavedImages[i].ExtensionBlockCount, 1);
    EXPECT_EQ(decoded->SavedImages[i].ExtensionBlocks[0].Function, GRAPHICS_EXT_FUNC_CODE);
  }
  GraphicsControlBlock control;
  DGifSavedExtensionToGCB(decoded, 0, &control);
  EXPECT_EQ(control.DelayTime, 125);
  DGifSavedExtensionToGCB(decoded, 1, &control);
  EXPECT_EQ(control.DelayTime, 200);
  // The second frame is the changed cell's rectangle only; laid over the first it gives the
  // second screen's picture.
  const SavedImage& patch = decoded->SavedImages[1];
  EXPECT_LE(patch.ImageDesc.Width, platform::kCellWidth);
  EXPECT_LE(patch.ImageDesc.Height, platform::kGlyphHeight);
  std::vector<uint8_t> canvas(decoded->SavedImages[0].RasterBits,
                              decoded->SavedImages[0].RasterBits + 720 * 400);
  for (int y = 0; y < patch.ImageDesc.Height; ++y) {
    for (int x = 0; x < patch.ImageDesc.Width; ++x) {
      canvas[(patch.ImageDesc.Top + y) * 720 + patch.ImageDesc.Left + x] =
          patch.RasterBits[y * patch.ImageDesc.Width + x];
    }
  }
  const std::vector<platform::Rgb> expected = platform::RenderScreen(second, font);
  for (size_t i = 0; i < expected.size(); ++i) {
    const GifColorType& c = decoded->SColorMap->Colors[canvas[i]];
    ASSERT_TRUE(c.Red == expected[i].r && c.Green == expected[i].g && c.Blue == expected[i].b)
        << "pixel " << i;
  }
  DGifCloseFile(decoded, &code);
}
#endif

TEST(Recording, DisplayRecordsEachChangedScreenOnce) {
  class Counting : public platform::Display {
   public:
    explicit Counting(int& shown) : shown_(shown) {}
    void Present(const TextScreen&) override { ++shown_; }
    void Bell() override {}

   private:
    int& shown_;
  };
  int shown = 0;
  platform::Timeline timeline(0.6);
  CastWriter cast("T", "xterm-256color", std::nullopt);
  platform::RecordingDisplay display(std::make_unique<Counting>(shown), timeline, &cast, nullptr);
  TextScreen screen = Screen(' ', 0x07);
  display.Present(screen);
  display.Present(screen);  // the same generation: shown again, recorded once
  screen.cells[0] = 'X';
  ++screen.generation;
  timeline.ClockRead(0);
  timeline.ClockRead(100);
  display.Present(screen);
  EXPECT_EQ(shown, 3);
  const std::string text = cast.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);  // header and two events
  EXPECT_NE(text.find("[1.000000, \"o\", \""), std::string::npos);
}

}  // namespace
