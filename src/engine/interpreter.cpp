// The line interpreter.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleEnd(State& state) { NotYetAvailable(state, "END"); }

}  // namespace engine
