// The input commands.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleAsk(State& state) { NotYetAvailable(state, "ASK"); }
void HandleInput(State& state) { NotYetAvailable(state, "INPUT"); }
void HandlePrompt(State& state) { NotYetAvailable(state, "PROMPT"); }

}  // namespace engine
