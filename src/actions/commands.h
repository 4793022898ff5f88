// The installation commands: disk space and diskettes, drive and directory, system checks,
// files, programs and the boot files, each a plain function over the shared state, and their
// list for the program's CommandHandlers.
#pragma once

#include <array>

#include "engine/interpreter.h"
#include "engine/state.h"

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

inline constexpr std::array<engine::CommandHandler, 24> kCommandHandlers = {{
    {"SPACE", HandleSpace},
    {"FREE", HandleFree},
    {"DISK", HandleDisk},
    {"DRIVE", HandleDrive},
    {"PATH", HandlePath},
    {"VIDEO", HandleVideo},
    {"CPU", HandleCpu},
    {"DOS", HandleDos},
    {"MOUSE", HandleMouse},
    {"MEMORY", HandleMemory},
    {"MD", HandleMd},
    {"RD", HandleRd},
    {"COPY", HandleCopy},
    {"DELETE", HandleDelete},
    {"FILE", HandleFile},
    {"EXIST", HandleExist},
    {"FILE.DATE", HandleFileDate},
    {"FILE.SIZE", HandleFileSize},
    {"SHELL", HandleShell},
    {"RUN", HandleRun},
    {"REBOOT", HandleReboot},
    {"SET.PATH", HandleSetPath},
    {"SET.FILES", HandleSetFiles},
    {"SET.BUFFERS", HandleSetBuffers},
}};

}  // namespace actions
