// The terminal backend: shows the screen memory in an ordinary terminal (ncurses/terminfo),
// reads its keyboard in raw mode, reads the real time of day. The terminal is restored on
// every ending, signals and crashes included.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace platform {

struct TerminalConsole {
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Clock> clock;
};

// Takes over the controlling terminal (alternate screen, raw keyboard, hidden cursor). False
// with a one-line reason when there is no usable terminal.
bool OpenTerminal(TerminalConsole& console, std::string& error);
// Gives the terminal back as it was (modes, cursor, colours, main screen). Safe to call twice.
void CloseTerminal();

// The real time of day in hundredths, for runs without --headless.
std::unique_ptr<Clock> MakeRealClock();

}  // namespace platform
