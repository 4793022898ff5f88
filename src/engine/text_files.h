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
// mode 'I': input, the file must exist; 'O': output, created or truncated; 'N': output, a
// new file (error 80 when the name exists, whatever it is). A number that is already open
// records error 55.
void OpenTextFile(State& state, std::string_view name, char mode, int number);
std::string ReadLine(State& state, int number);
bool AtEndOfFile(State& state, int number);

enum class LineRead { kLine, kEnd, kFailed, kTooLong };
// The one line reader of every line loop: the next line of input file `number` with how it
// ended ("\r\n", "\r", or "" for a last line without one). kEnd when no line is left; kFailed
// when a read failed (LastError holds its code), in the read-ahead that tells the end as much
// as in the line itself, so no failing read passes for the end of the file; kTooLong for a
// line over max_bytes, which is not read whole: the file is left at its first byte too many.
LineRead NextLine(State& state, int number, std::string& line, std::string& line_end,
                  size_t max_bytes = std::string::npos);
// Copies the bytes of input file `from` that are not read yet to output file `to`, as they are.
void CopyRestOfFile(State& state, int from, int to);
// Writes the text and CR LF. A short write (full disk) records error 39, so no caller can
// take a truncated file for a complete one.
void WriteLine(State& state, int number, std::string_view text);
// WriteLine without the CR LF.
void WriteText(State& state, int number, std::string_view bytes);
void CloseTextFile(State& state, int number);

// Tells host_warning when the file at dos_path looks written on the host for the host: LF line
// ends without any CR, or a UTF-8 byte-order mark. It is read as DOS reads it all the same.
void WarnAboutHostConventions(State& state, std::string_view dos_path);

// The trimming rule of every reader of DOS text: blanks and NULs (the padding of fixed-size
// fields) are no part of a name or a line's meaning.
bool IsBlankOrNul(char c);
std::string_view TrimBlanksAndNuls(std::string_view text);
std::string_view TrimTrailingBlanksAndNuls(std::string_view text);
// A line without its first Ctrl-Z: to these readers Ctrl-Z is no end-of-file mark.
std::string RemoveCtrlZ(std::string line);

}  // namespace engine
