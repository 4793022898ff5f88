// The screen commands: windows, frames, output, input and VIEW, each a plain function over the
// shared state, and their list for the program's CommandHandlers.
#pragma once

#include <array>

#include "engine/interpreter.h"
#include "engine/state.h"

namespace ui {
using engine::State;

// ui/window_commands.cpp
void HandleWinOpen(State&);
void HandleWinClose(State&);
void HandleWinMove(State&);
void HandleWinUpdate(State&);
// ui/frames.cpp
void HandleBorder(State&);
void HandleShadow(State&);
void HandleTelescope(State&);
// ui/output_commands.cpp
void HandleBackground(State&);
void HandlePrint(State&);
void HandlePause(State&);
void HandleBeep(State&);
void HandleWait(State&);
// ui/input_commands.cpp
void HandleAsk(State&);
void HandleInput(State&);
void HandlePrompt(State&);
// ui/viewer.cpp
void HandleView(State&);

inline constexpr std::array<engine::CommandHandler, 16> kCommandHandlers = {{
    {"WINOPEN", HandleWinOpen},
    {"WINCLOSE", HandleWinClose},
    {"WINMOVE", HandleWinMove},
    {"WINUPDATE", HandleWinUpdate},
    {"BORDER", HandleBorder},
    {"SHADOW", HandleShadow},
    {"TELESCOPE", HandleTelescope},
    {"BACKGROUND", HandleBackground},
    {"PRINT", HandlePrint},
    {"PAUSE", HandlePause},
    {"BEEP", HandleBeep},
    {"WAIT", HandleWait},
    {"ASK", HandleAsk},
    {"INPUT", HandleInput},
    {"PROMPT", HandlePrompt},
    {"VIEW", HandleView},
}};

}  // namespace ui
