// The PC's console hardware as the installer sees it: a display that shows the screen memory,
// a keyboard with a type-ahead buffer, the time of day. Backends: headless (virtual clock,
// scripted keys, snapshots) and the terminal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/text_screen.h"

namespace platform {

// Key codes: the character code (1..255), or the negated scan code of a key without one.
namespace key {
inline constexpr int16_t kBackspace = 8;
inline constexpr int16_t kTab = 9;
inline constexpr int16_t kEnter = 13;
inline constexpr int16_t kEsc = 27;
inline constexpr int16_t kF1 = -59;  // F2..F10 follow: -60 .. -68
inline constexpr int16_t kHome = -71;
inline constexpr int16_t kUp = -72;
inline constexpr int16_t kPgUp = -73;
inline constexpr int16_t kLeft = -75;
inline constexpr int16_t kRight = -77;
inline constexpr int16_t kEnd = -79;
inline constexpr int16_t kDown = -80;
inline constexpr int16_t kPgDn = -81;
inline constexpr int16_t kIns = -82;
inline constexpr int16_t kDel = -83;
// Never reaches the installer: the keyboard path changes the installer's diskette with it.
inline constexpr int16_t kCtrlF4 = -97;
// Never reaches the installer either: the keyboard path takes a picture of the screen with it.
inline constexpr int16_t kCtrlF5 = -98;
}  // namespace key

// Thrown by the headless keyboard when the installer waits for a key and the key script has
// none left; the launcher turns it into exit status 3.
struct KeysExhausted : std::runtime_error {
  KeysExhausted()
      : std::runtime_error("the installer waits for a key and the key script has none left") {}
};

// Thrown by the terminal's keyboard when the user presses its way out (Ctrl-F9 or Ctrl-]); the
// launcher ends the run with exit status 130, as an interrupt would.
struct StoppedFromKeyboard : std::runtime_error {
  StoppedFromKeyboard() : std::runtime_error("stopped from the keyboard") {}
};

class Display {
 public:
  virtual ~Display() = default;
  // Makes the screen memory visible (a terminal redraws the cells that changed).
  virtual void Present(const TextScreen& screen) = 0;
  virtual void Bell() = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Never waits long: 0 when no key is waiting, else the key code. A real keyboard may block
  // for a short moment so that the installer's polling loops do not spin the CPU.
  virtual int16_t ReadKey() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // ((hour * 60 + minute) * 60 + second) * 100 + hundredths, changing at timer ticks only.
  virtual int32_t Hundredths() = 0;
  // The caller is about to poll until this many hundredths have passed. A virtual clock may
  // move on by at most that much at once, so a long pause ends without millions of readings;
  // the real clock ignores it.
  virtual void SkipAhead(int32_t /*hundredths*/) {}
};

// Receives a copy of the screen at every key wait, before every command and at the end of
// the run (--record).
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void KeyWait(const TextScreen& screen) = 0;
  virtual void BeforeCommand(const TextScreen& /*screen*/) {}
  virtual void Final(const TextScreen& screen) = 0;
};

}  // namespace platform
