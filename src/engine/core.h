// The engine's shared operations that every subsystem calls: the endings, numbers and
// coordinates of script arguments, console basics, placeholders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace engine {

// Thrown by QuitInstaller (and so by END, FatalScriptError, the quit dialog, RUN): the run is
// over. The launcher catches it, writes the final snapshot and exits with exit_code.
struct ProgramEnded {
  int exit_code = 0;
};

// Screen cleared, an empty line and the message on standard output (CR LF each), then
// QuitInstaller. Never returns.
[[noreturn]] void FatalScriptError(State& state, std::string_view message);
// "<text>" followed by CurrentLine in decimal, for the messages that name a line.
[[noreturn]] void FatalOnLine(State& state, std::string_view text);
[[noreturn]] void QuitInstaller(State& state);

void ClearScreen(State& state);
void ShowCursor(State& state);
void HideCursor(State& state);
void InstallSystemHandlers(State& state);
void RestoreSystemHandlers(State& state);

int32_t ReadNumber(std::string_view text);
int16_t ParseCoordinate(std::string_view text, int16_t base);

// Replaces ~0 ~1 ~2 ~3 ~A..~Z ~a..~z in place.
void SubstitutePlaceholders(const State& state, std::string& text);

// a-z folded to A-Z; nothing else changes (keywords, ON/OFF, names of languages and adapters).
std::string FoldUpper(std::string_view text);

}  // namespace engine
