// Scripts come from distributions of any age and any editor: the checker must take any bytes
// and report problems on lines that exist, never crash or loop. Every name a SCRIPT line
// chains to reads as the same bytes, so chains branch and come back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/script_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto read = [&bytes](const std::string&) -> std::optional<std::string> { return bytes; };
  const size_t line_count = engine::SplitScriptLines(bytes).size();
  for (const engine::ScriptProblem& problem :
       engine::CheckScripts("A:\\INSTALL.FIL", "A:\\", "A:\\", read)) {
    if (problem.line < 0 || static_cast<size_t>(problem.line) > line_count + 1) std::abort();
    if (problem.message.empty() || problem.file.empty()) std::abort();
  }
  return 0;
}
