// The output commands.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleBackground(State& state) { NotYetAvailable(state, "BACKGROUND"); }
void HandlePrint(State& state) { NotYetAvailable(state, "PRINT"); }
void HandlePause(State& state) { NotYetAvailable(state, "PAUSE"); }
void HandleBeep(State& state) { NotYetAvailable(state, "BEEP"); }
void HandleWait(State& state) { NotYetAvailable(state, "WAIT"); }

}  // namespace engine
