// Target directory entry and creation.
#include "engine/core.h"
#include "engine/handlers.h"

namespace actions {

void HandlePath(State& state) {
  NotYetAvailable(state, "PATH");
}

}  // namespace actions
