// The engine's shared operations that every subsystem calls: the endings, numbers and
// coordinates of script arguments, placeholders. The screen and cursor services are the
// screen memory's own (platform/text_screen.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace engine {

// How a run ended, as filrun's exit status: callers tell a finished installation from a
// failed one without reading its screen.
inline constexpr int kExitFinished = 0;    // END, the last line, RUN, REBOOT
inline constexpr int kExitRunLimit = 3;    // more lines or more time than the run was given
inline constexpr int kExitFatalError = 4;  // a fatal message, still on standard output
inline constexpr int kExitQuit = 5;        // the user said yes to the quit question
inline constexpr int kExitSignalBase = 128;

// Thrown by QuitInstaller (and so by END, FatalScriptError, the quit dialog, RUN) and by
// StopIfRequested: the run is over. RunInstaller catches it and returns exit_code, which the
// launcher ends with after the final snapshot.
struct ProgramEnded {
  int exit_code = kExitFinished;
};

// Screen cleared, an empty line and the message on standard output (CR LF each), then
// QuitInstaller. Never returns.
[[noreturn]] void FatalScriptError(State& state, std::string_view message);
// "<text>" followed by CurrentLine in decimal, for the messages that name a line.
[[noreturn]] void FatalOnLine(State& state, std::string_view text);
[[noreturn]] void QuitInstaller(State& state, int exit_code = kExitFinished);
// A safe point: ends the run when a signal or the run's time limit asked for it. Whoever calls
// it from inside an edit first puts back what the edit left half done.
bool StopRequested();
void StopIfRequested(State& state);

void InstallSystemHandlers(State& state);
void RestoreSystemHandlers(State& state);

int32_t ReadNumber(std::string_view text);
int16_t ParseCoordinate(std::string_view text, int16_t base);

// Replaces ~0 ~1 ~2 ~3 ~A..~Z ~a..~z in place.
void SubstitutePlaceholders(const State& state, std::string& text);

// a-z folded to A-Z; nothing else changes (keywords, ON/OFF, names of languages and adapters).
std::string FoldUpper(std::string_view text);

}  // namespace engine
