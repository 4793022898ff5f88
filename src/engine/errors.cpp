// LastError and its mapping for callers, and the environment lookup. The value in LastError is
// a DOS error code; ErrorCode turns the common ones into the installer's own numbers.
#include "engine/errors.h"

namespace engine {

void ClearLastError(State& state) {
  state.LastError = 0;
}

void RecordError(State& state, int dos_code) {
  if (dos_code != 0 && state.LastError == 0) state.LastError = static_cast<int16_t>(dos_code);
}

int16_t ErrorCode(const State& state) {
  switch (state.LastError) {
    case 0:
      return 0;
    case 1:
      return 54;
    case 2:
      return 53;
    case 3:
      return 76;
    case 4:
      return 67;
    case 5:
      return 75;
    case 6:
      return 52;
    case 15:
      return 68;
    default:
      return state.LastError;  // 71 and everything else pass through
  }
}

std::string GetEnv(State& state, std::string_view name) {
  ClearLastError(state);
  // The block in force is always one the installer set up itself, so the "not our memory
  // block" failure (102) cannot arise here.
  return state.pc->env.Lookup(name);
}

}  // namespace engine
