// Keys and time of day from the host, in the PC's terms. The PC reports a key without a
// character as its negated scan code; the separate cursor block reports the keypad's codes.
#include "platform/terminal_input.h"

#include <curses.h>

#include "platform/console.h"
#include "platform/cp437.h"

namespace platform {

int16_t CursesKeyToPc(int curses_key) {
  switch (curses_key) {
    // Break keys: the installer's own handlers swallow them, so no wait ever sees them.
    case 0x03:  // Ctrl-C
    case 0x1A:  // Ctrl-Z
    case 0x1C:  // Ctrl-backslash
    case KEY_BREAK:
      return 0;
    case '\n':  // Enter where the terminal still sends line feed
    case KEY_ENTER:
      return key::kEnter;
    case 0x7F:  // the Backspace key of most terminals sends DEL
    case KEY_BACKSPACE:
      return key::kBackspace;
    case KEY_UP:
      return key::kUp;
    case KEY_DOWN:
      return key::kDown;
    case KEY_LEFT:
      return key::kLeft;
    case KEY_RIGHT:
      return key::kRight;
    case KEY_HOME:
    case KEY_A1:
      return key::kHome;
    case KEY_END:
    case KEY_C1:
      return key::kEnd;
    case KEY_PPAGE:
    case KEY_A3:
      return key::kPgUp;
    case KEY_NPAGE:
    case KEY_C3:
      return key::kPgDn;
    case KEY_IC:
      return key::kIns;
    case KEY_DC:
      return key::kDel;
    case KEY_BTAB:
      return -15;  // Shift-Tab
    default:
      break;
  }
  if (curses_key >= KEY_F(1) && curses_key <= KEY_F(10)) {
    return static_cast<int16_t>(key::kF1 - (curses_key - KEY_F(1)));
  }
  // Shift-F1 .. Shift-F10 arrive as F13 .. F22 from xterm-like terminals.
  if (curses_key >= KEY_F(13) && curses_key <= KEY_F(22)) {
    return static_cast<int16_t>(-84 - (curses_key - KEY_F(13)));
  }
  if (curses_key > 0 && curses_key < 0x80) return static_cast<int16_t>(curses_key);
  return 0;
}

int Utf8ContinuationCount(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

int16_t TypedCharacterToPc(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t pos = 0;
  char32_t code_point = 0;
  if (!DecodeUtf8(bytes, pos, code_point) || pos != bytes.size()) {
    if (bytes.size() != 1) return 0;
    code_point = static_cast<uint8_t>(bytes[0]);
  }
  // Typed control characters are handled as keys above, never through the glyph table.
  if (code_point < 0x20 || code_point == 0x7F) return 0;
  int byte = UnicodeToCp437(code_point);
  return byte > 0 ? static_cast<int16_t>(byte) : 0;
}

int64_t TickOfDay(int64_t ms_of_day) {
  return ms_of_day * kTicksPerDay / kMillisecondsPerDay;
}

int64_t TickStartMs(int64_t tick) {
  return (tick * kMillisecondsPerDay + kTicksPerDay - 1) / kTicksPerDay;
}

int32_t TickHundredths(int64_t tick) {
  return static_cast<int32_t>(tick * 8640000 / kTicksPerDay);
}

}  // namespace platform
