// The handlers of the 50 script commands, one per CommandId, each a plain function over the
// shared state. They live with the subsystem that owns them.
#pragma once

#include <string_view>

#include "engine/state.h"

namespace engine {

using Handler = void (*)(State&);

// engine
void HandleJump(State&);
void HandleJumpYes(State&);
void HandleJumpNo(State&);
void HandleJumpFail(State&);
void HandleCall(State&);
void HandleReturn(State&);
void HandleScript(State&);
void HandleLanguage(State&);
void HandleEnd(State&);

// ui
void HandleBackground(State&);
void HandleWinOpen(State&);
void HandleWinClose(State&);
void HandleWinMove(State&);
void HandleWinUpdate(State&);
void HandleBorder(State&);
void HandleShadow(State&);
void HandleTelescope(State&);
void HandlePrint(State&);
void HandlePause(State&);
void HandleBeep(State&);
void HandleWait(State&);
void HandleAsk(State&);
void HandleInput(State&);
void HandlePrompt(State&);
void HandleView(State&);

// actions
void HandleSpace(State&);
void HandleDrive(State&);
void HandlePath(State&);
void HandleFree(State&);
void HandleDisk(State&);
void HandleVideo(State&);
void HandleCpu(State&);
void HandleDos(State&);
void HandleMouse(State&);
void HandleMemory(State&);
void HandleMd(State&);
void HandleRd(State&);
void HandleCopy(State&);
void HandleDelete(State&);
void HandleFile(State&);
void HandleExist(State&);
void HandleFileDate(State&);
void HandleFileSize(State&);
void HandleShell(State&);
void HandleRun(State&);
void HandleReboot(State&);
void HandleSetPath(State&);
void HandleSetFiles(State&);    // SET.FILES and SET.BUFFERS share one procedure,
void HandleSetBuffers(State&);  // called with the setting name
void HandleSetting(State&, std::string_view setting_name);

// unpack
void HandleUnpack(State&);

// Ends the run for a command whose implementation has not landed yet.
[[noreturn]] void NotYetAvailable(State& state, std::string_view keyword);

}  // namespace engine
