// Placeholder for the terminal backend until it lands: refuses, so filrun asks for --headless.
#include "platform/terminal.h"

namespace platform {

bool OpenTerminal(TerminalConsole&, std::string& error) {
  error = "the terminal backend is not built yet; use --headless";
  return false;
}

void CloseTerminal() {}

std::unique_ptr<Clock> MakeRealClock() { return nullptr; }

}  // namespace platform
