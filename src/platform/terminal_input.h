// What the terminal backend takes in from the host: ncurses key codes and typed UTF-8 turned
// into PC key codes, and the host's time of day turned into the PC's 18.2 Hz timer ticks.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

namespace platform {

// The PC key code of an ncurses key (wgetch result below 0x80 or a KEY_ code); 0 for keys the
// installer must never see (Ctrl-C, Ctrl-Break, Ctrl-Z, Ctrl-\) and keys the PC's
// conventional keyboard service does not report.
int16_t CursesKeyToPc(int curses_key);
// The CP437 code of one typed character in UTF-8 (a lone byte that is not UTF-8 is taken as
// Latin-1); 0 when code page 437 has no such character.
int16_t TypedCharacterToPc(std::string_view bytes);
// The PC key code of a key sequence the terminal's description does not list, given as what
// follows its Esc ("[1~", "OH", "[[A"): the usual xterm, VT220, rxvt and Linux console
// spellings. 0 for modified and unknown keys, so that they are dropped whole rather than
// read as Esc and stray characters; kStopKey for Ctrl-F9.
int16_t EscapeSequenceToPc(std::string_view sequence);
// Alt with a letter: the terminal sends Esc and the letter, the PC character 0 with the
// letter's scan code (reported negated, as every key without a character). 0 for anything but
// a letter.
int16_t AltLetterToPc(char letter);
// The terminal's way out of filrun, which no installer may see: Ctrl-] typed, Ctrl-F9 as an
// ncurses key, or as what follows Esc ("[20;5~", rxvt's "[20^").
inline constexpr int16_t kStopKey = INT16_MIN;
// Whether what followed an Esc so far is a whole key sequence (or cannot become one).
bool EscapeSequenceEnds(std::string_view sequence);

// The PC timer runs at 1193182 / 65536 Hz: 1573040 ticks a day.
inline constexpr int64_t kTicksPerDay = 0x1800B0;
inline constexpr int64_t kMillisecondsPerDay = 86400000;
// The tick that is current at this millisecond of the day.
int64_t TickOfDay(int64_t ms_of_day);
// The first millisecond of the day at which tick has begun.
int64_t TickStartMs(int64_t tick);
// The time of day the operating system reports during tick, in hundredths since midnight.
int32_t TickHundredths(int64_t tick);

}  // namespace platform
