// The file commands.
#include "engine/core.h"
#include "engine/handlers.h"

namespace actions {

void HandleMd(State& state) {
  NotYetAvailable(state, "MD");
}
void HandleRd(State& state) {
  NotYetAvailable(state, "RD");
}
void HandleCopy(State& state) {
  NotYetAvailable(state, "COPY");
}
void HandleDelete(State& state) {
  NotYetAvailable(state, "DELETE");
}
void HandleFile(State& state) {
  NotYetAvailable(state, "FILE");
}
void HandleExist(State& state) {
  NotYetAvailable(state, "EXIST");
}
void HandleFileDate(State& state) {
  NotYetAvailable(state, "FILE.DATE");
}
void HandleFileSize(State& state) {
  NotYetAvailable(state, "FILE.SIZE");
}

}  // namespace actions
