// Frames, shadow and the opening animation.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleBorder(State& state) { NotYetAvailable(state, "BORDER"); }
void HandleShadow(State& state) { NotYetAvailable(state, "SHADOW"); }
void HandleTelescope(State& state) { NotYetAvailable(state, "TELESCOPE"); }

}  // namespace engine
