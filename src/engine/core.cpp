// The endings and argument readers shared by every subsystem.
#include "engine/core.h"

#include <string>

#include "platform/stop.h"

namespace engine {

void InstallSystemHandlers(State& state) {
  if (state.handlers_installed) return;
  // A critical error never prompts: it leaves 71 for the caller's ErrorCode test. Ctrl-C and
  // Ctrl-Break are dropped by the keyboard layer and never reach the installer.
  state.pc->dos.SetCriticalErrorHandler([&state] { state.LastError = 71; });
  state.handlers_installed = true;
}

void RestoreSystemHandlers(State& state) {
  if (!state.handlers_installed) return;
  state.pc->dos.SetCriticalErrorHandler(nullptr);
  state.handlers_installed = false;
}

void QuitInstaller(State& state, int exit_code) {
  RestoreSystemHandlers(state);
  state.pc->screen.ShowCursor();
  throw ProgramEnded{exit_code};
}

bool StopRequested() {
  return platform::StopRequest() != 0;
}

void StopIfRequested(State& state) {
  const int request = platform::StopRequest();
  if (request == 0) return;
  const std::string on_line = " on line " + std::to_string(state.CurrentLine);
  if (request == platform::kStopTimeout) {
    state.stop_message = "the time limit ran out" + on_line;
    state.pc->Log("stopped: " + state.stop_message);
    QuitInstaller(state, kExitRunLimit);
  }
  state.stop_message = "stopped by signal " + std::to_string(request) + on_line;
  state.pc->Log(state.stop_message);
  QuitInstaller(state, kExitSignalBase + request);
}

void FatalScriptError(State& state, std::string_view message) {
  state.pc->screen.ClearScreen();
  std::string out = "\r\n";
  out.append(message);
  out += "\r\n";
  state.pc->WriteStandardOutput(out);
  state.pc->Log("fatal: " + std::string(message));
  QuitInstaller(state, kExitFatalError);
}

void FatalOnLine(State& state, std::string_view text) {
  FatalScriptError(state, std::string(text) + std::to_string(state.CurrentLine));
}

std::string FoldUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Leading blanks skipped; "&" and the character after it (normally "H", never looked at) begin
// hexadecimal digits; otherwise an optional "-" begins decimal ones. Either way the digits run
// up to the first character that is not one, so "&H1G" is 1. 32-bit arithmetic that wraps.
int32_t ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  uint32_t value = 0;
  if (i < text.size() && text[i] == '&') {
    i += 2;  // "&" and the character after it
    for (; i < text.size(); ++i) {
      char c = text[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else {
        break;
      }
      value = value * 16 + digit;
    }
    return static_cast<int32_t>(value);
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int16_t ParseCoordinate(std::string_view text, int16_t base) {
  if (!text.empty() && text[0] == '+') {
    return static_cast<int16_t>(base + static_cast<int16_t>(ReadNumber(text.substr(1))));
  }
  if (!text.empty() && text[0] == '-') {
    return static_cast<int16_t>(base - static_cast<int16_t>(ReadNumber(text.substr(1))));
  }
  return static_cast<int16_t>(ReadNumber(text));
}

}  // namespace engine
