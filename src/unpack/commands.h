// UNPACK, a plain function over the shared state, and its list for the program's
// CommandHandlers.
#pragma once

#include <array>

#include "engine/interpreter.h"
#include "engine/state.h"

namespace unpack {
using engine::State;

// unpack/unpack_command.cpp
void HandleUnpack(State&);

inline constexpr std::array<engine::CommandHandler, 1> kCommandHandlers = {{
    {"UNPACK", HandleUnpack},
}};

}  // namespace unpack
