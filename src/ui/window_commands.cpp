// The window commands.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleWinOpen(State& state) { NotYetAvailable(state, "WINOPEN"); }
void HandleWinClose(State& state) { NotYetAvailable(state, "WINCLOSE"); }
void HandleWinMove(State& state) { NotYetAvailable(state, "WINMOVE"); }
void HandleWinUpdate(State& state) { NotYetAvailable(state, "WINUPDATE"); }

}  // namespace engine
