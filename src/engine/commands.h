// The engine's own script commands: control flow, LANGUAGE and END, each a plain function over
// the shared state, and their list for the program's CommandHandlers.
#pragma once

#include <array>

#include "engine/interpreter.h"
#include "engine/state.h"

namespace engine {

// engine/control_flow.cpp
void HandleJump(State&);
void HandleJumpYes(State&);
void HandleJumpNo(State&);
void HandleJumpFail(State&);
void HandleCall(State&);
void HandleReturn(State&);
void HandleScript(State&);
// engine/languages.cpp
void HandleLanguage(State&);
// engine/interpreter.cpp
void HandleEnd(State&);

inline constexpr std::array<CommandHandler, 9> kCommandHandlers = {{
    {"JUMP", HandleJump},
    {"JUMP.YES", HandleJumpYes},
    {"JUMP.NO", HandleJumpNo},
    {"JUMP.FAIL", HandleJumpFail},
    {"CALL", HandleCall},
    {"RETURN", HandleReturn},
    {"SCRIPT", HandleScript},
    {"LANGUAGE", HandleLanguage},
    {"END", HandleEnd},
}};

}  // namespace engine
