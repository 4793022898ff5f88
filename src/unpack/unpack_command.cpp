// The UNPACK command.
#include "engine/core.h"
#include "engine/handlers.h"

namespace unpack {

void HandleUnpack(State& state) {
  NotYetAvailable(state, "UNPACK");
}

}  // namespace unpack
