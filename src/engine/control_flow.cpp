// Labels, jumps, CALL/RETURN and SCRIPT.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleJump(State& state) { NotYetAvailable(state, "JUMP"); }
void HandleJumpYes(State& state) { NotYetAvailable(state, "JUMP.YES"); }
void HandleJumpNo(State& state) { NotYetAvailable(state, "JUMP.NO"); }
void HandleJumpFail(State& state) { NotYetAvailable(state, "JUMP.FAIL"); }
void HandleCall(State& state) { NotYetAvailable(state, "CALL"); }
void HandleReturn(State& state) { NotYetAvailable(state, "RETURN"); }
void HandleScript(State& state) { NotYetAvailable(state, "SCRIPT"); }

}  // namespace engine
