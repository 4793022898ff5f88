// Keys and time of day from the host in the PC's terms.
#include <curses.h>
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/terminal.h"
#include "platform/terminal_input.h"

namespace platform {
namespace {

TEST(Keys, CursesKeysBecomePcKeyCodes) {
  const struct {
    int curses_key;
    int16_t pc;
  } cases[] = {
      {KEY_UP, key::kUp},
      {KEY_DOWN, key::kDown},
      {KEY_LEFT, key::kLeft},
      {KEY_RIGHT, key::kRight},
      {KEY_HOME, key::kHome},
      {KEY_A1, key::kHome},
      {KEY_END, key::kEnd},
      {KEY_C1, key::kEnd},
      {KEY_FIND, key::kHome},
      {KEY_SELECT, key::kEnd},
      {KEY_PPAGE, key::kPgUp},
      {KEY_NPAGE, key::kPgDn},
      {KEY_IC, key::kIns},
      {KEY_DC, key::kDel},
      {KEY_F(1), key::kF1},
      {KEY_F(10), -68},
      {KEY_F(11), 0},
      {KEY_F(13), -84},
      // Ctrl-F4 (F28) changes the installer's diskette; the other Ctrl-F keys are dropped.
      {KEY_F(28), key::kCtrlF4},
      {KEY_F(29), key::kCtrlF5},
      {KEY_F(27), 0},
      {13, key::kEnter},
      {'\n', key::kEnter},
      {KEY_ENTER, key::kEnter},
      {27, key::kEsc},
      {127, key::kBackspace},
      {8, key::kBackspace},
      {KEY_BACKSPACE, key::kBackspace},
      {9, key::kTab},
      {'a', 'a'},
      {'~', '~'},
      // Break keys never reach the installer.
      {3, 0},
      {26, 0},
      {28, 0},
      {KEY_BREAK, 0},
      {KEY_MOUSE, 0},
      {KEY_RESIZE, 0},
      // The way out: never a key of the installer's.
      {0x1D, kStopKey},
      {KEY_F(33), kStopKey},
      {KEY_F(32), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CursesKeyToPc(c.curses_key), c.pc) << c.curses_key;
}

// Sequences the terminal's description may not list (TERM naming another terminal), as what
// follows the Esc; each must be read whole, and give its key or nothing, never Esc.
TEST(Keys, EscapeSequencesOfOtherTerminalsDecodeWhole) {
  const struct {
    const char* sequence;
    int16_t pc;
  } cases[] = {
      {"[A", key::kUp},
      {"OB", key::kDown},
      {"[C", key::kRight},
      {"OD", key::kLeft},
      {"[H", key::kHome},
      {"OH", key::kHome},
      {"[1~", key::kHome},
      {"[7~", key::kHome},
      {"[F", key::kEnd},
      {"OF", key::kEnd},
      {"[4~", key::kEnd},
      {"[8~", key::kEnd},
      {"[2~", key::kIns},
      {"[3~", key::kDel},
      {"[5~", key::kPgUp},
      {"[6~", key::kPgDn},
      {"OP", key::kF1},
      {"OS", -62},
      {"[11~", key::kF1},
      {"[15~", -63},
      {"[17~", -64},
      {"[21~", -68},
      {"[[A", key::kF1},
      {"[[E", -63},
      {"OM", key::kEnter},
      {"Op", '0'},
      {"Oy", '9'},
      {"Ok", '+'},
      {"[Z", -15},
      {"[1;5S", key::kCtrlF4},
      {"[14;5~", key::kCtrlF4},
      {"[15;5~", key::kCtrlF5},
      {"[15^", key::kCtrlF5},
      // Other modified and unknown keys: dropped.
      {"[1;5A", 0},
      {"[1;5R", 0},
      {"[3;2~", 0},
      {"[23~", 0},
      {"[200~", 0},
      {"[E", 0},
      {"[[F", 0},
      {"[x", 0},
      // Ctrl-F9, xterm's and rxvt's: the way out.
      {"[20;5~", kStopKey},
      {"[20^", kStopKey},
      {"[20;2~", 0},
      {"[19;5~", 0},
  };
  for (const auto& c : cases) {
    std::string_view sequence = c.sequence;
    for (size_t n = 1; n < sequence.size(); ++n) {
      EXPECT_FALSE(EscapeSequenceEnds(sequence.substr(0, n))) << c.sequence << " cut at " << n;
    }
    EXPECT_TRUE(EscapeSequenceEnds(sequence)) << c.sequence;
    EXPECT_EQ(EscapeSequenceToPc(sequence), c.pc) << c.sequence;
  }
  EXPECT_FALSE(EscapeSequenceEnds(""));
  EXPECT_TRUE(EscapeSequenceEnds("x")) << "Esc and a letter is no key sequence";
}

// Alt+letter arrives as Esc and the letter; the PC gives character 0 and the letter's scan
// code, which no wait of the installer takes for Esc, Y or N.
TEST(Keys, AltLettersAreExtendedKeysWithTheirScanCodes) {
  const struct {
    char letter;
    int16_t pc;
  } cases[] = {
      {'a', -0x1E}, {'A', -0x1E}, {'q', -0x10}, {'y', -0x15}, {'n', -0x31},
      {'z', -0x2C}, {'m', -0x32}, {'1', 0},     {'[', 0},     {'\x1B', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AltLetterToPc(c.letter), c.pc) << c.letter;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    int16_t pc = AltLetterToPc(letter);
    EXPECT_LT(pc, 0) << letter;
    EXPECT_NE(pc, key::kEsc);
    EXPECT_NE(pc, kStopKey);
  }
}

TEST(Keys, TypedCharactersBecomeCp437) {
  const struct {
    const char* bytes;
    int16_t pc;
  } cases[] = {
      {"\xc3\xbc", 0x81},       // ü
      {"\xc3\xa9", 0x82},       // é
      {"\xc3\x9f", 0xE1},       // ß
      {"\xe2\x95\x94", 0xC9},   // a box corner
      {"\xe2\x82\xac", 0},      // the euro sign has no CP437 code
      {"\xfc", 0x81},           // ü from a Latin-1 terminal
      {"\xe2\x95", 0},          // cut short
      {"\xf0\x9f\x98\x80", 0},  // outside the code page
  };
  for (const auto& c : cases) EXPECT_EQ(TypedCharacterToPc(c.bytes), c.pc) << c.bytes;
  EXPECT_EQ(Utf8ContinuationCount(0xC3), 1);
  EXPECT_EQ(Utf8ContinuationCount(0xE2), 2);
  EXPECT_EQ(Utf8ContinuationCount(0xF0), 3);
  EXPECT_EQ(Utf8ContinuationCount(0xFC), 0);
  EXPECT_EQ(Utf8ContinuationCount(0xC1), 0);  // could only start an overlong form
  EXPECT_EQ(TypedCharacterToPc("\xC1\x81"), 0);
}

// The one UTF-8 reader: the shortest form of a scalar value, nothing else.
TEST(Utf8, OnlyShortestFormsOfScalarValues) {
  const struct {
    const char* bytes;
    char32_t code_point;  // 0: refused
  } cases[] = {
      {"A", U'A'},
      {"\xC3\xBC", U'\u00FC'},
      {"\xEF\xBF\xBD", U'\uFFFD'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\x81", 0},          // overlong A
      {"\xE0\x81\x81", 0},      // overlong A in three bytes
      {"\xF0\x80\x81\x81", 0},  // and in four
      {"\xED\xA0\x80", 0},      // a surrogate half
      {"\xED\xBF\xBF", 0},
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},
      {"\xC3", 0},  // cut short
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    char32_t code_point = 0;
    bool ok = DecodeUtf8(c.bytes, pos, code_point);
    EXPECT_EQ(ok, c.code_point != 0) << c.bytes;
    if (ok) {
      EXPECT_EQ(code_point, c.code_point) << c.bytes;
      EXPECT_EQ(pos, std::string_view(c.bytes).size());
    } else {
      EXPECT_EQ(pos, 0u);
    }
  }
}

// The reading advances in timer ticks of 5 or 6 hundredths from 0 at midnight to just before
// 24:00:00.00, and every millisecond of the day lies in exactly one tick.
TEST(Clock, TicksOfTheDay) {
  EXPECT_EQ(TickOfDay(0), 0);
  EXPECT_EQ(TickOfDay(kMillisecondsPerDay - 1), kTicksPerDay - 1);
  EXPECT_EQ(TickHundredths(0), 0);
  EXPECT_EQ(TickHundredths(kTicksPerDay - 1), 8639994);
  for (int64_t tick = 1; tick < kTicksPerDay; tick += 997) {
    int32_t step = TickHundredths(tick) - TickHundredths(tick - 1);
    EXPECT_TRUE(step == 5 || step == 6) << "tick " << tick;
    EXPECT_EQ(TickOfDay(TickStartMs(tick)), tick);
    EXPECT_EQ(TickOfDay(TickStartMs(tick) - 1), tick - 1);
  }
}

// A second reading within one tick waits for the next tick instead of repeating the value.
TEST(Clock, RealClockNeverReadsTheSameTickTwice) {
  auto clock = MakeRealClock();
  int32_t first = clock->Hundredths();
  int32_t second = clock->Hundredths();
  int32_t step = (second - first + 8640000) % 8640000;
  EXPECT_TRUE(step == 5 || step == 6) << first << " then " << second;
}

}  // namespace
}  // namespace platform
