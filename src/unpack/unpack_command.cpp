// The UNPACK command.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleUnpack(State& state) {
  NotYetAvailable(state, "UNPACK");
}

}  // namespace engine
