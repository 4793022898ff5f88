// Target drive selection.
#include "engine/core.h"
#include "engine/handlers.h"

namespace actions {

void HandleDrive(State& state) {
  NotYetAvailable(state, "DRIVE");
}

}  // namespace actions
