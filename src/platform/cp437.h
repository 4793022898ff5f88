// Code page 437, the installer's character set, and its Unicode glyphs: for snapshots, the
// terminal, and key scripts (which are UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char32_t Cp437ToUnicode(uint8_t byte);
// Text the installer wrote, for a UTF-8 terminal or file: the controls (CR, LF, bell) stay
// controls, the upper half becomes its glyph.
std::string Cp437TextToUtf8(std::string_view bytes);
// A log line as the screen would show it, so that each line of a log is one line of the run:
// the controls (a script's stray LF, an escape) appear as their glyphs; TAB stays.
std::string Cp437LineToUtf8(std::string_view bytes);
// UTF-8 text in code page 437; false with the reason in `error` when it is not UTF-8 or has a
// character the code page lacks.
bool Utf8ToCp437(std::string_view text, std::string& out, std::string& error);
void AppendUtf8(std::string& out, char32_t code_point);
// The CP437 byte that shows this character, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t code_point);
// Decodes one UTF-8 sequence at pos and advances past it; false on malformed input, overlong
// forms, surrogates and values above U+10FFFF included. The one UTF-8 reader of the program.
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& code_point);
// How many continuation bytes follow a UTF-8 lead byte; 0 for anything else (C0, C1, F5..FF).
int Utf8ContinuationCount(uint8_t lead);
// Whether the bytes at pos have the shape of a multi-byte character (a lead byte and a
// continuation byte) that DecodeUtf8 refuses: text in UTF-8 gone wrong, not another encoding.
bool IsMalformedUtf8Sequence(std::string_view text, size_t pos);

}  // namespace platform
