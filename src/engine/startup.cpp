// Start-up in its fixed order: handlers first so that no critical error can prompt, the
// screen cleared and the cursor hidden, the measurements taken once, then the derived paths.
#include "engine/startup.h"

#include "engine/core.h"
#include "engine/errors.h"
#include "engine/interpreter.h"
#include "engine/text_files.h"

namespace engine {

OwnPathParts SplitOwnPath(std::string_view own_path) {
  size_t split = own_path.rfind('\\');
  if (split == std::string_view::npos) split = own_path.rfind(':');
  // `split` is the 0-based position of the separator; ProgramDir keeps it.
  size_t name_start = split == std::string_view::npos ? 0 : split + 1;
  OwnPathParts parts;
  parts.program_dir = std::string(own_path.substr(0, name_start));
  std::string_view file_name = own_path.substr(name_start);
  parts.base_name = std::string(file_name.substr(0, file_name.find('.')));
  return parts;
}

std::string BootDriveFromComspec(std::string_view comspec) {
  size_t colon = comspec.find(':');
  size_t length = colon == std::string_view::npos ? 0 : colon + 1;
  return std::string(comspec.substr(0, length)) + "\\";
}

namespace {

void MeasureMachine(State& state) {
  const platform::MachineProfile& machine = state.pc->machine;
  state.MemorySize = static_cast<int16_t>(machine.memory_kb);
  state.AdapterClass = platform::MeasureDisplay(machine);
  state.CpuType = static_cast<int16_t>(machine.cpu_type);
  state.DosVersion = static_cast<int16_t>(machine.dos_version);
  state.MousePresent = machine.mouse_present;
  state.MouseVersion = machine.mouse_present ? static_cast<int16_t>(machine.mouse_version) : 0;
}

}  // namespace

int RunInstaller(State& state, const CommandHandlers& handlers, std::string_view own_path) {
  try {
    InstallSystemHandlers(state);
    state.pc->screen.ClearScreen();
    state.pc->screen.HideCursor();
    MeasureMachine(state);
    state.BootDrive = BootDriveFromComspec(GetEnv(state, "COMSPEC"));
    OwnPathParts parts = SplitOwnPath(std::string(TrimTrailingBlanksAndNuls(own_path)));
    state.ProgramDir = parts.program_dir;
    state.ScriptPath = parts.program_dir + parts.base_name + ".FIL";
    LoadScript(state);
    state.CurrentLine = 0;
    RunInterpreter(state, handlers);
  } catch (const ProgramEnded& ended) {
    return ended.exit_code;
  } catch (...) {
    // The critical-error handler refers to this State; it must not outlive the run.
    RestoreSystemHandlers(state);
    throw;
  }
}

}  // namespace engine
