// The handlers of the 50 script commands, one per CommandId, each a plain function over the
// shared state. Each lives in the namespace of the folder that implements it; this list is
// grouped by that file, so a keyword's code is one hop away. It is the one place where the
// engine names functions of the layers above it (the command table needs them).
#pragma once

#include "engine/state.h"

namespace engine {

using Handler = void (*)(State&);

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

}  // namespace engine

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

}  // namespace ui

namespace actions {
using engine::State;

// actions/disk_space.cpp
void HandleSpace(State&);
void HandleFree(State&);
void HandleDisk(State&);
// actions/drive_selection.cpp
void HandleDrive(State&);
// actions/directory_entry.cpp
void HandlePath(State&);
// actions/system_checks.cpp
void HandleVideo(State&);
void HandleCpu(State&);
void HandleDos(State&);
void HandleMouse(State&);
void HandleMemory(State&);
// actions/file_commands.cpp
void HandleMd(State&);
void HandleRd(State&);
void HandleCopy(State&);
void HandleDelete(State&);
void HandleFile(State&);
void HandleExist(State&);
void HandleFileDate(State&);
void HandleFileSize(State&);
// actions/programs.cpp
void HandleShell(State&);
void HandleRun(State&);
void HandleReboot(State&);
// actions/autoexec.cpp
void HandleSetPath(State&);
// actions/config_sys.cpp
void HandleSetFiles(State&);
void HandleSetBuffers(State&);

}  // namespace actions

namespace unpack {
using engine::State;

// unpack/unpack_command.cpp
void HandleUnpack(State&);

}  // namespace unpack
