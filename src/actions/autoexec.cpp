// AUTOEXEC.BAT path editing.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleSetPath(State& state) { NotYetAvailable(state, "SET.PATH"); }

}  // namespace engine
