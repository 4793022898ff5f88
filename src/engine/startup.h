// The installer's entry point over a virtual PC: handlers, screen, start values, the one-time
// machine measurements, BootDrive, ProgramDir and ScriptPath, then the script and the line
// interpreter. The State is the caller's, so tests can look at it after the run.
#pragma once

#include <string>
#include <string_view>

#include "engine/interpreter.h"
#include "engine/state.h"

namespace engine {

// Where the installer lies and which script belongs to it, from its own full path.
struct OwnPathParts {
  std::string program_dir;  // up to and including the last "\" (or ":"); may be empty
  std::string base_name;    // the file name up to its first "."
};
OwnPathParts SplitOwnPath(std::string_view own_path);
// The first p characters of COMSPEC, p the position of its first ":", followed by "\".
std::string BootDriveFromComspec(std::string_view comspec);

// Runs the installer whose own DOS path is `own_path` (for example "A:\INSTALL.EXE") on
// state.pc until it ends, with the program's handlers, and returns the exit code.
// platform::KeysExhausted passes through.
int RunInstaller(State& state, const CommandHandlers& handlers, std::string_view own_path);

}  // namespace engine
