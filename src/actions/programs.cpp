// Running programs and restart.
#include "engine/core.h"
#include "engine/handlers.h"

namespace actions {

void HandleShell(State& state) {
  NotYetAvailable(state, "SHELL");
}
void HandleRun(State& state) {
  NotYetAvailable(state, "RUN");
}
void HandleReboot(State& state) {
  NotYetAvailable(state, "REBOOT");
}

}  // namespace actions
