// The text file viewer.
#include "engine/core.h"
#include "engine/handlers.h"

namespace ui {

void HandleView(State& state) {
  NotYetAvailable(state, "VIEW");
}

}  // namespace ui
