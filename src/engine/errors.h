// The one error model of every operating-system operation: LastError holds the DOS code of
// the last recording operation that failed (71 after a critical error); ErrorCode maps it for
// the callers, who test it for zero or non-zero only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace engine {

void ClearLastError(State& state);
// Stores a failing DOS code in LastError, which the recording operation cleared first; a 71
// that the critical-error handler stored during the same call is kept.
void RecordError(State& state, int dos_code);
int16_t ErrorCode(const State& state);
// What a DOS code means, for the run log only: the installer itself never shows one.
std::string DosErrorName(int dos_code);
// Case-sensitive lookup in the environment block in force at the moment of the call.
std::string GetEnv(State& state, std::string_view name);

}  // namespace engine
