// Disk space, diskette prompts and free space.
#include "engine/core.h"
#include "engine/handlers.h"

namespace actions {

void HandleSpace(State& state) {
  NotYetAvailable(state, "SPACE");
}
void HandleFree(State& state) {
  NotYetAvailable(state, "FREE");
}
void HandleDisk(State& state) {
  NotYetAvailable(state, "DISK");
}

}  // namespace actions
