// Text files numbered 1 to 15 (the script loader, PRINT, FILE, SET.PATH, SET.FILES). Each
// operation clears LastError first and records the DOS error code in it on failure. A line
// ends at a CR, an LF right after the CR belongs to the line end, the last line needs no line
// end, and Ctrl-Z has no end-of-file meaning.
#pragma once

#include <string>
#include <string_view>

#include "engine/state.h"

namespace engine {

// Find first with attribute mask 0x27 (plain, read-only, hidden, system; no directories).
// Finding nothing leaves LastError 0; only a search that cannot be made records its code.
bool FileExists(State& state, std::string_view name_or_pattern);
// mode 'I': input, the file must exist; 'O': output, created or truncated; 'N': output, a new
// file only (a temporary file: an existing name, a link included, records 80). A number that is
// already open records error 55.
void OpenTextFile(State& state, std::string_view name, char mode, int number);
std::string ReadLine(State& state, int number);
bool AtEndOfFile(State& state, int number);
// Writes the text and CR LF. A short write (full disk) records error 39, so no caller can
// take a truncated file for a complete one.
void WriteLine(State& state, int number, std::string_view text);
void CloseTextFile(State& state, int number);

}  // namespace engine
