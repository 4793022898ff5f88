// The system checks.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleVideo(State& state) { NotYetAvailable(state, "VIDEO"); }
void HandleCpu(State& state) { NotYetAvailable(state, "CPU"); }
void HandleDos(State& state) { NotYetAvailable(state, "DOS"); }
void HandleMouse(State& state) { NotYetAvailable(state, "MOUSE"); }
void HandleMemory(State& state) { NotYetAvailable(state, "MEMORY"); }

}  // namespace engine
