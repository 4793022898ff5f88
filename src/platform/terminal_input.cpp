// Keys and time of day from the host, in the PC's terms. The PC reports a key without a
// character as its negated scan code; the separate cursor block reports the keypad's codes.
#include "platform/terminal_input.h"

#include <curses.h>

#include <climits>

#include "platform/console.h"
#include "platform/cp437.h"

namespace platform {

namespace {

constexpr int16_t kShiftTab = -15;
constexpr int kCtrlRightBracket = 0x1D;
// xterm and its kin report Ctrl with F1..F12 as F25..F36, and Ctrl-F9 as "[20;5~".
constexpr int kCursesCtrlF9 = KEY_F(33);

// Scan codes of the letter keys, A to Z.
constexpr uint8_t kLetterScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The last letter of "[A", "OA" and their kin.
int16_t CursorKeyOfFinal(char final) {
  switch (final) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'F':
      return key::kEnd;
    default:
      return 0;
  }
}

// The number of "[n~" (VT220 editing and function keys).
int16_t TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return key::kHome;
    case 4:
    case 8:
      return key::kEnd;
    case 2:
      return key::kIns;
    case 3:
      return key::kDel;
    case 5:
      return key::kPgUp;
    case 6:
      return key::kPgDn;
    default:
      break;
  }
  if (number >= 11 && number <= 15) return static_cast<int16_t>(key::kF1 - (number - 11));
  if (number >= 17 && number <= 21) return static_cast<int16_t>(key::kF1 - 5 - (number - 17));
  return 0;
}

}  // namespace

int16_t CursesKeyToPc(int curses_key) {
  switch (curses_key) {
    case kCtrlRightBracket:
    case kCursesCtrlF9:
      return kStopKey;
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
    case KEY_FIND:  // VT220 terminals name the keys above the cursor keys Find and Select
      return key::kHome;
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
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
      return kShiftTab;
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
  // Ctrl-F1 .. Ctrl-F12 arrive as F25 .. F36; only Ctrl-F4 and Ctrl-F5 mean something here
  // (they change the installer's diskette and take a screenshot, as PC emulators use them).
  if (curses_key == KEY_F(28)) return key::kCtrlF4;
  if (curses_key == KEY_F(29)) return key::kCtrlF5;
  if (curses_key > 0 && curses_key < 0x80) return static_cast<int16_t>(curses_key);
  return 0;
}

bool EscapeSequenceEnds(std::string_view sequence) {
  if (sequence.empty()) return false;
  if (sequence[0] == 'O') return sequence.size() >= 2;
  if (sequence[0] != '[') return true;
  if (sequence.size() >= 2 && sequence[1] == '[') return sequence.size() >= 3;
  auto last = static_cast<unsigned char>(sequence.back());
  return sequence.size() >= 2 && last >= 0x40 && last <= 0x7E;
}

int16_t EscapeSequenceToPc(std::string_view sequence) {
  if (sequence.size() == 2 && sequence[0] == 'O') {
    char final = sequence[1];
    if (final >= 'P' && final <= 'S') return static_cast<int16_t>(key::kF1 - (final - 'P'));
    if (final == 'M') return key::kEnter;
    // The numeric keypad in application mode: * + , - . / and the digits.
    if (final >= 'j' && final <= 'y') return "*+,-./0123456789"[final - 'j'];
    return CursorKeyOfFinal(final);
  }
  if (sequence.size() == 3 && sequence[0] == '[' && sequence[1] == '[') {
    char final = sequence[2];  // the Linux console's F1 .. F5
    return final >= 'A' && final <= 'E' ? static_cast<int16_t>(key::kF1 - (final - 'A')) : 0;
  }
  if (sequence.size() < 2 || sequence[0] != '[') return 0;
  // Ctrl-F4 as xterm ("[1;5S") and VT220-style terminals ("[14;5~") send it.
  if (sequence == "[1;5S" || sequence == "[14;5~") return key::kCtrlF4;
  if (sequence == "[15;5~" || sequence == "[15^") return key::kCtrlF5;
  std::string_view parameters = sequence.substr(1, sequence.size() - 2);
  char final = sequence.back();
  if (parameters == "20;5" && final == '~') return kStopKey;
  if (parameters == "20" && final == '^') return kStopKey;  // rxvt marks Ctrl with the final
  if (final != '~') {
    // Parameters here are modifiers (Ctrl-Up is "[1;5A"), which the PC's service drops.
    if (!parameters.empty()) return 0;
    return final == 'Z' ? kShiftTab : CursorKeyOfFinal(final);
  }
  if (parameters.empty() || parameters.size() > 2) return 0;
  int number = 0;
  for (char digit : parameters) {
    if (digit < '0' || digit > '9') return 0;
    number = number * 10 + (digit - '0');
  }
  return TildeKey(number);
}

int16_t AltLetterToPc(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<int16_t>(-kLetterScanCodes[letter - 'a']);
  if (letter >= 'A' && letter <= 'Z') return static_cast<int16_t>(-kLetterScanCodes[letter - 'A']);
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
