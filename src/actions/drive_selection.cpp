// Target drive selection.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleDrive(State& state) {
  NotYetAvailable(state, "DRIVE");
}

}  // namespace engine
