/*
 * Records a run as an asciicast text and as an animated GIF, both timed by a shared Timeline.
 * RecordingDisplay passes screens on to the real display and gives new ones to the recorders;
 * TerminalRecording takes terminal bytes for the cast and screens for the GIF. Either recorder may
 * be absent. TimedClock and TimedKeyboard wrap the program's clock and keyboard and report to the
 * Timeline what is read. Frames are only collected during the run; Encode turns them into a GIF
 * afterwards.
 */
#include "platform/recording.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/screenshot.h"

#ifdef FILRUN_HAVE_GIF
#include <gif_lib.h>
#endif

namespace platform {
namespace {

// Fixed notation, never an exponent: 1.5 becomes 1.500000.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

// Length of the UTF-8 sequence starting at `at`, or 0 when it is not a valid one (overlong
// forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are missing because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes is not valid.
  if (at + length > bytes.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms and surrogates show only in the decoded value: E0 80 80 gives 0, below 0x800,
  // and ED A0 80 gives 0xD800.
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  return length;
}

// The VGA palette index of a pixel RenderScreen drew (it draws only those 16 colours).
uint8_t PaletteIndex(Rgb colour) {
  for (int i = 0; i < 16; ++i) {
    const Rgb c = VgaColour(i);
    if (c.r == colour.r && c.g == colour.g && c.b == colour.b) return static_cast<uint8_t>(i);
  }
  return 0;
}

}  // namespace

// The result is always valid UTF-8, ready to stand between JSON quotes. A bad byte becomes one
// U+FFFD and reading resumes at the next byte, so a character split over two calls is lost: pass
// whole sequences.
std::string JsonEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (const size_t length = Utf8Length(bytes, i); length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The header is a single line, as the format puts one JSON value on each line. Without a timestamp
// the field is left out altogether.
CastWriter::CastWriter(std::string title, std::string term, std::optional<int64_t> timestamp) {
  header_ = "{\"version\": 2, \"width\": " + std::to_string(kScreenColumns) +
            ", \"height\": " + std::to_string(kScreenRows);
  if (timestamp) header_ += ", \"timestamp\": " + std::to_string(*timestamp);
  header_ += ", \"title\": \"" + JsonEscape(title) + "\", \"env\": {\"TERM\": \"" +
             JsonEscape(term) + "\"}}\n";
}

void CastWriter::Output(double seconds, std::string_view bytes) {
  if (bytes.empty()) return;
  // Event times never run backwards: after an event at 2.0, one given as 1.5 is written at 2.0.
  last_seconds_ = std::max(last_seconds_, seconds);
  events_ += "[" + Seconds(last_seconds_) + ", \"o\", \"" + JsonEscape(bytes) + "\"]\n";
}

std::string CastWriter::Text() const {
  return header_ + events_;
}

// The cast uses the 256-colour palette whatever terminal the run itself has.
CastRenderer::CastRenderer() : renderer_(AnsiCaps(ColourMode::kPalette256)) {}

std::string CastRenderer::Render(const TextScreen& screen) {
  std::string out;
  if (first_) {
    // A player starts from an empty terminal, as filrun's terminal session does.
    out = renderer_.caps().reset + renderer_.caps().clear;
    first_ = false;
  }
  renderer_.Render(screen, out);
  return out;
}

GifRecording::GifRecording(const ConsoleFont& font) : font_(font) {}

namespace {

bool SameScreen(const TextScreen& a, const TextScreen& b) {
  // What a picture shows: the cells, and the cursor where it is visible.
  const bool a_cursor = !a.CursorHidden() && a.CursorOnGrid();
  const bool b_cursor = !b.CursorHidden() && b.CursorOnGrid();
  if (a.cells != b.cells || a_cursor != b_cursor) return false;
  // With no cursor visible in either screen, its stored position and shape do not matter.
  return !a_cursor || (a.cursor_column == b.cursor_column && a.cursor_row == b.cursor_row &&
                       a.cursor_start == b.cursor_start && a.cursor_end == b.cursor_end);
}

}  // namespace

// A repeat of the last screen adds nothing, so the frame already there keeps its start and simply
// lasts longer. Only the last one is compared: A, B, A makes three frames.
void GifRecording::Frame(double seconds, const TextScreen& screen) {
  if (!frames_.empty() && SameScreen(frames_.back().screen, screen)) return;
  frames_.push_back({seconds, screen});
}

// Follows the switch that selects the body of Encode; where this is false, Encode only sets an
// error.
bool GifSupported() {
#ifdef FILRUN_HAVE_GIF
  return true;
#else
  return false;
#endif
}

#ifdef FILRUN_HAVE_GIF
namespace {

// giflib's write callback: UserData is the string given to EGifOpen. Returning less than count
// would tell giflib that the write failed.
int AppendToString(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), count);
  return count;
}

}  // namespace

// Picks the frames worth showing, then writes the first as a full picture and later ones as the
// rectangle that changed. Once ok is false no more image data is written, and the result is empty
// rather than a partial GIF.
std::string GifRecording::Encode(double last_frame_seconds, std::string& error) const {
  if (frames_.empty()) {
    error = "no screen to record";
    return {};
  }
  std::string out;
  int code = 0;
  GifFileType* gif = EGifOpen(&out, AppendToString, &code);
  if (gif == nullptr) {
    error = GifErrorString(code);
    return {};
  }
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    const Rgb c = VgaColour(i);
    colours[i] = {c.r, c.g, c.b};
  }
  ColorMapObject* map = GifMakeMapObject(16, colours);
  bool ok = map != nullptr;
  // Frame delays need GIF89a, and the version goes out with the screen descriptor, so it is set
  // first.
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, kScreenshotWidth, kScreenshotHeight, 4, 0, map) == GIF_OK;
  // Times in whole hundredths from the start, so that rounding never adds up over a run. A
  // frame shown for less than two hundredths is left out: browsers would show it for a tenth.
  std::vector<std::pair<size_t, int64_t>> shown;  // frame, its start in hundredths
  for (size_t n = 0; n < frames_.size(); ++n) {
    const int64_t start = std::llround(frames_[n].start_seconds * 100);
    // With starts at 50, 51 and 52 hundredths, the second screen replaces the first but keeps
    // start 50; the third is 2 later and gets its own entry.
    if (!shown.empty() && start - shown.back().second < 2) {
      shown.back().first = n;  // the later screen takes the earlier one's place
      continue;
    }
    shown.emplace_back(n, start);
  }
  // The last frame has no successor to end it, so the caller gives its length, raised to 2
  // hundredths if shorter.
  const int64_t end_of_last =
      shown.back().second + std::max<int64_t>(2, std::llround(last_frame_seconds * 100));
  std::vector<uint8_t> previous;
  for (size_t k = 0; ok && k < shown.size(); ++k) {
    const int64_t end = k + 1 < shown.size() ? shown[k + 1].second : end_of_last;
    GraphicsControlBlock control{};
    // Each picture stays in place under the next; the partial rectangles below depend on it.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    // The format holds the delay in 16 bits: a screen shown for longer than 655.35 seconds is cut
    // to that.
    control.DelayTime = static_cast<int>(std::min<int64_t>(end - shown[k].second, 65535));
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    const std::vector<Rgb> rgb = RenderScreen(frames_[shown[k].first].screen, font_);
    std::vector<uint8_t> pixels(rgb.size());
    std::transform(rgb.begin(), rgb.end(), pixels.begin(), PaletteIndex);
    // Only the rectangle that differs from the frame before.
    int top = 0, bottom = kScreenshotHeight - 1, left = 0, right = kScreenshotWidth - 1;
    if (!previous.empty()) {
      // The bounds start inside out, so the first differing pixel sets all four; bottom stays -1
      // if there is none. Changes in columns 8 to 15 and rows 16 to 31 give a rectangle 8 wide and
      // 16 high.
      top = kScreenshotHeight, bottom = -1, left = kScreenshotWidth, right = -1;
      for (int y = 0; y < kScreenshotHeight; ++y) {
        for (int x = 0; x < kScreenshotWidth; ++x) {
          const size_t at = static_cast<size_t>(y) * kScreenshotWidth + x;
          if (pixels[at] == previous[at]) continue;
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
      }
      // The same picture (cells that differ only where they look alike): a one-pixel frame.
      if (bottom < 0) top = bottom = left = right = 0;
    }
    const int width = right - left + 1;
    ok = ok && EGifPutImageDesc(gif, left, top, width, bottom - top + 1, false, nullptr) == GIF_OK;
    for (int y = top; ok && y <= bottom; ++y) {
      // pixels holds the whole picture, so each row starts left pixels into its line.
      ok = EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * kScreenshotWidth + left,
                       width) == GIF_OK;
    }
    // The whole picture is kept, not just the rectangle, for the next comparison.
    previous = std::move(pixels);
  }
  if (!ok) error = GifErrorString(gif->Error);
  // Closing writes the end of the file, so it can fail as well; an earlier error keeps its
  // message.
  if (EGifCloseFile(gif, &code) != GIF_OK && ok) {
    ok = false;
    error = GifErrorString(code);
  }
  // giflib works with its own copy of the map; this one is ours to free.
  GifFreeMapObject(map);
  return ok ? out : std::string();
}
#else
std::string GifRecording::Encode(double, std::string& error) const {
  error = "this build of filrun cannot write GIF files (it was built without giflib)";
  return {};
}
#endif

namespace {

// A steady clock does not jump when the host's time is set, but its start is arbitrary: only
// differences mean something.
double RealSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr int32_t kHundredthsPerDay = 24 * 60 * 60 * 100;

}  // namespace

Timeline::Timeline(double key_delay_seconds) : key_delay_seconds_(key_delay_seconds) {}

// Real time counts from the construction of the timeline.
Timeline::Timeline() : real_(true), real_start_seconds_(RealSeconds()) {}

// The first reading only sets the base. Across midnight, 8639990 followed by 10 gives -8639980,
// and adding a day makes it 20 hundredths. Readings are taken to be less than a day apart.
void Timeline::ClockRead(int32_t hundredths) {
  if (clock_seen_) {
    // The clock gives the time of day: a run past midnight goes on counting.
    elapsed_hundredths_ +=
        ((hundredths - last_hundredths_) % kHundredthsPerDay + kHundredthsPerDay) %
        kHundredthsPerDay;
  }
  clock_seen_ = true;
  last_hundredths_ = hundredths;
}

// Outside real time the result depends only on clock readings and keys: 250 hundredths and 4 keys
// at 0.5 seconds give 2.5 + 2 = 4.5.
double Timeline::Now() const {
  if (real_) return RealSeconds() - real_start_seconds_;
  return static_cast<double>(elapsed_hundredths_) / 100 +
         static_cast<double>(keys_read_) * key_delay_seconds_;
}

int32_t TimedClock::Hundredths() {
  const int32_t reading = inner_->Hundredths();
  timeline_.ClockRead(reading);
  return reading;
}

void TerminalRecording::Output(std::string_view bytes) {
  if (cast_ != nullptr) cast_->Output(timeline_.Now(), bytes);
}

void TerminalRecording::Shown(const TextScreen& screen) {
  // shown_any_ lets the first screen through even if its generation happens to equal the initial
  // value of shown_generation_.
  if (gif_ == nullptr || (shown_any_ && screen.generation == shown_generation_)) return;
  shown_any_ = true;
  shown_generation_ = screen.generation;
  gif_->Frame(timeline_.Now(), screen);
}

RecordingDisplay::RecordingDisplay(std::unique_ptr<Display> inner, Timeline& timeline,
                                   CastWriter* cast, GifRecording* gif)
    : inner_(std::move(inner)), timeline_(timeline), cast_(cast), gif_(gif) {}

// The real display gets each call, changed or not; the recorders are skipped while the generation
// stays the same.
void RecordingDisplay::Present(const TextScreen& screen) {
  inner_->Present(screen);
  if (recorded_any_ && screen.generation == recorded_generation_) return;
  recorded_any_ = true;
  recorded_generation_ = screen.generation;
  // Read once, so that the cast and the GIF put this screen at the same time.
  const double now = timeline_.Now();
  if (cast_ != nullptr) cast_->Output(now, cast_renderer_.Render(screen));
  if (gif_ != nullptr) gif_->Frame(now, screen);
}

void RecordingDisplay::Bell() {
  inner_->Bell();
  // The bell goes to the cast alone, as a GIF has no sound.
  if (cast_ != nullptr) cast_->Output(timeline_.Now(), "\a");
}

int16_t TimedKeyboard::ReadKey() {
  const int16_t key = inner_->ReadKey();
  // A result of 0 is not reported, so asking without getting a key does not count as one.
  if (key != 0) timeline_.KeyRead();
  return key;
}

}  // namespace platform
