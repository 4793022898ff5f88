// Key scripts (--keys): UTF-8 text of white-space separated tokens, "#" to the end of a line a
// comment. A token is a double-quoted string (each character one key, in code page 437; \" and
// \\ escape), a key name (case-insensitive) or 0xNN for a character code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Ctrl-C arrives as its character code; Ctrl-Break as the empty key the BIOS stores for it.
// Both are in a key script only to show that the installer never sees them.
inline constexpr int16_t kCtrlCKey = 3;
inline constexpr int16_t kCtrlBreakKey = 0;

// INSERT:N (N from 1 to 99) puts diskette N of the installer's diskette set into its drive at
// that point of the input. It travels among the keys as kInsertDisketteBase - N; the keyboard
// path acts on it and hands the installer no key for it.
inline constexpr int16_t kInsertDisketteBase = -1000;
inline constexpr int kMaxDisketteNumber = 99;
// N of an INSERT:N code, 0 for a key.
inline int InsertedDisketteNumber(int16_t code) {
  const int number = kInsertDisketteBase - code;
  return number >= 1 && number <= kMaxDisketteNumber ? number : 0;
}

struct KeyScript {
  std::vector<int16_t> keys;  // key codes as ReadKey returns them
  std::string error;          // "LINE:COLUMN: what is wrong"; empty when the script is good
};

KeyScript ParseKeyScript(std::string_view text);

// Key codes as key-script tokens that ParseKeyScript reads back as the same codes: a string for
// each run of characters, a name (or 0xNN, INSERT:N) for the rest. A code that no token
// stands for becomes a comment at the end, and `unwritten` counts it.
std::string FormatKeys(const std::vector<int16_t>& keys, int& unwritten);

}  // namespace platform
