// The terminal backend: shows the screen memory in an ordinary terminal (ncurses/terminfo),
// reads its keyboard in raw mode, reads the real time of day. The terminal is restored on
// every ending, signals and crashes included.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/text_screen.h"

namespace platform {

struct TerminalConsole {
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Clock> clock;
};

// Takes over the controlling terminal (alternate screen, raw keyboard, hidden cursor). False
// with a one-line reason when there is no usable terminal.
//
// The terminal shows the screen last given to Display::Present, or screen (when not null)
// from the start; every keyboard or clock reading brings the terminal up to date with it
// first, so the installer's waits (keys, PAUSE, the window animation) always show the current
// screen memory without explicit Present calls.
bool OpenTerminal(TerminalConsole& console, std::string& error, const TextScreen* screen = nullptr);
// Gives the terminal back as it was (modes, cursor, colours, main screen). Safe to call twice.
void CloseTerminal();
// What the terminal's window or tab is titled (UTF-8; control bytes are dropped) while filrun
// runs in it; the terminal's own title comes back when it closes. Nothing without a terminal.
void SetTerminalTitle(std::string_view text);

// What a recording of a terminal run is told, from inside the session.
class TerminalTap {
 public:
  virtual ~TerminalTap() = default;
  // Bytes for an 80 x 25 terminal, as they are written: while the screen is drawn from the
  // terminal's top-left cell, exactly what goes to the terminal; while it is not (the notice
  // of a terminal too small, a larger one the screen is centred on), what the same renderer
  // would write to an 80 x 25 one.
  virtual void Output(std::string_view bytes) = 0;
  // The screen memory the terminal was just brought up to date with (often the same again).
  virtual void Shown(const TextScreen& screen) = 0;
};
// Null stops the tapping. The tap must outlive the session or be taken off before it ends.
void SetTerminalTap(TerminalTap* tap);

// The real time of day in hundredths, for runs without --headless.
std::unique_ptr<Clock> MakeRealClock();

}  // namespace platform
