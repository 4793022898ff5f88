// LastError and its mapping for callers, and the environment lookup. The value in LastError is
// a DOS error code; ErrorCode turns the common ones into the installer's own numbers.
#include "engine/errors.h"

#include <string>

#include "platform/dos.h"

namespace engine {

void ClearLastError(State& state) {
  state.LastError = 0;
}


void RecordError(State& state, int dos_code) {
  if (dos_code == 0) return;
  if (state.pc->log) {
    std::string name = DosErrorName(dos_code);
    // The installer sees only 71; the log says what the drive did.
    if (dos_code == platform::dos_error::kCriticalError) {
      name += ": " + std::string(state.pc->dos.LastCriticalReason());
    }
    state.pc->Log("failed: DOS error " + std::to_string(dos_code) + " (" + name + ")");
  }
  if (state.LastError == 0) state.LastError = static_cast<int16_t>(dos_code);
}

int16_t ErrorCode(const State& state) {
  switch (state.LastError) {
    case 0:
      return 0;
    case 1:
      return 54;
    case 2:
      return 53;
    case 3:
      return 76;
    case 4:
      return 67;
    case 5:
      return 75;
    case 6:
      return 52;
    case 15:
      return 68;
    default:
      return state.LastError;  // 71 and everything else pass through
  }
}

std::string DosErrorName(int dos_code) {
  switch (dos_code) {
    case 1:
      return "invalid function";
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 7:
      return "memory blocks destroyed";
    case 8:
      return "not enough memory";
    case 15:
      return "invalid drive";
    case 16:
      return "current directory";
    case 17:
      return "not same device";
    case 18:
      return "no more files";
    case 39:
      return "disk full";
    case 55:
      return "file already open";
    case 71:
      return "critical error";
    case 80:
      return "file exists";
    default:
      return "DOS error " + std::to_string(dos_code);
  }
}

std::string GetEnv(State& state, std::string_view name) {
  ClearLastError(state);
  // The block in force is always one the installer set up itself, so the "not our memory
  // block" failure (102) cannot arise here.
  return state.pc->env.Lookup(name);
}

}  // namespace engine
