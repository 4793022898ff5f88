// Recordings of a whole run for people to watch: an asciicast v2 file (the terminal bytes with
// their times) and an animated GIF (the screens as the VGA card shows them). Both are built in
// memory from frames and written in one piece at the end, so a half-finished run leaves either a
// complete file or none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/console_font.h"
#include "platform/terminal.h"
#include "platform/terminal_render.h"
#include "platform/text_screen.h"

namespace platform {

// asciicast v2: a JSON header line, then one JSON array a line: [seconds, "o", text].
class CastWriter {
 public:
  // `timestamp` is the Unix time of the start, left out when absent (a headless run gives the
  // same file every time).
  CastWriter(std::string title, std::string term, std::optional<int64_t> timestamp);
  // Terminal output at `seconds` after the start; times never go backwards in the file.
  void Output(double seconds, std::string_view bytes);
  std::string Text() const;

 private:
  std::string header_;
  std::string events_;
  double last_seconds_ = 0;
};

// JSON string contents for bytes that should be UTF-8: control characters as \u escapes, and a
// byte that is no part of valid UTF-8 as U+FFFD, as terminal players would show it.
std::string JsonEscape(std::string_view bytes);

// An animated GIF of 720 x 400 screens in the 16 VGA colours. A screen equal to the one before
// only lengthens it; a changed one is stored as the rectangle that changed. Screens are kept
// as text (4 KB each) and drawn when the file is made, so a long run costs little memory.
class GifRecording {
 public:
  explicit GifRecording(const ConsoleFont& font);
  void Frame(double seconds, const TextScreen& screen);
  // The file's bytes, the last frame held for `last_frame_seconds`; it plays once and stays on
  // that frame. Empty when this build has no GIF writer (`error` says so) or no frame was given.
  std::string Encode(double last_frame_seconds, std::string& error) const;
  size_t FrameCount() const { return frames_.size(); }

 private:
  struct Stored {
    double start_seconds;
    TextScreen screen;
  };
  const ConsoleFont& font_;
  std::vector<Stored> frames_;
};

// Whether this build can write GIF files.
bool GifSupported();

// Renders what a terminal run would have sent for each screen, for the headless cast: the same
// renderer as the terminal backend, speaking xterm-256color.
class CastRenderer {
 public:
  CastRenderer();
  // The bytes that bring the terminal to `screen`, "" when nothing changed.
  std::string Render(const TextScreen& screen);

 private:
  Renderer renderer_;
  bool first_ = true;
};

// The time a recording gives each frame. A headless run has no real time: it takes the
// virtual clock's as the installer reads it (so a PAUSE or the opening animation lasts as it
// would) and lets every key the installer reads take `key_delay_seconds`, as if a person were
// typing. The timeline never reads the clock itself: a reading moves the virtual clock on.
class Timeline {
 public:
  // Headless: the readings of the clock, plus the delay per key.
  explicit Timeline(double key_delay_seconds);
  // A terminal run: the real time since now.
  Timeline();
  double Now() const;
  void KeyRead() { ++keys_read_; }
  void ClockRead(int32_t hundredths);

 private:
  bool real_ = false;
  double key_delay_seconds_ = 0;
  bool clock_seen_ = false;
  int32_t last_hundredths_ = 0;
  int64_t elapsed_hundredths_ = 0;
  int64_t keys_read_ = 0;
  double real_start_seconds_ = 0;
};

// A headless run's display: shows each screen as the one it wraps does, and records each
// changed one at the timeline's time into the cast (as the terminal renderer would draw it on
// an 80 x 25 xterm-256color terminal) and the GIF.
class RecordingDisplay : public Display {
 public:
  RecordingDisplay(std::unique_ptr<Display> inner, Timeline& timeline, CastWriter* cast,
                   GifRecording* gif);
  void Present(const TextScreen& screen) override;
  void Bell() override;

 private:
  std::unique_ptr<Display> inner_;
  Timeline& timeline_;
  CastWriter* cast_;
  CastRenderer cast_renderer_;
  GifRecording* gif_;
  uint64_t recorded_generation_ = 0;
  bool recorded_any_ = false;
};

// A clock that tells the timeline of every reading it hands over.
class TimedClock : public Clock {
 public:
  TimedClock(std::unique_ptr<Clock> inner, Timeline& timeline)
      : inner_(std::move(inner)), timeline_(timeline) {}
  int32_t Hundredths() override;
  void SkipAhead(int32_t hundredths) override { inner_->SkipAhead(hundredths); }

 private:
  std::unique_ptr<Clock> inner_;
  Timeline& timeline_;
};

// A terminal run's recording: the bytes the terminal session writes, at their real times, and
// the screens it shows, for the GIF.
class TerminalRecording : public TerminalTap {
 public:
  TerminalRecording(Timeline& timeline, CastWriter* cast, GifRecording* gif)
      : timeline_(timeline), cast_(cast), gif_(gif) {}
  void Output(std::string_view bytes) override;
  void Shown(const TextScreen& screen) override;

 private:
  Timeline& timeline_;
  CastWriter* cast_;
  GifRecording* gif_;
  uint64_t shown_generation_ = 0;
  bool shown_any_ = false;
};

// A keyboard that tells the timeline of every key it hands over.
class TimedKeyboard : public Keyboard {
 public:
  TimedKeyboard(std::unique_ptr<Keyboard> inner, Timeline& timeline)
      : inner_(std::move(inner)), timeline_(timeline) {}
  int16_t ReadKey() override;
  Keyboard& inner() { return *inner_; }

 private:
  std::unique_ptr<Keyboard> inner_;
  Timeline& timeline_;
};

}  // namespace platform
