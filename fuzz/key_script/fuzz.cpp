// Key scripts come from users and CI files: any bytes must give keys or one clear error, never
// a crash; a good script yields only key codes, Ctrl-F4, Ctrl-F5 and the INSERT:N diskette codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"
#include "platform/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::KeyScript script = platform::ParseKeyScript(text);
  if (!script.error.empty() && !script.keys.empty()) std::abort();
  for (int16_t key : script.keys) {
    const bool ordinary = key >= -83 && key <= 255;
    const bool diskette =
        key == platform::key::kCtrlF4 || platform::InsertedDisketteNumber(key) != 0;
    const bool screenshot = key == platform::key::kCtrlF5;
    if (!ordinary && !diskette && !screenshot) std::abort();
  }
  return 0;
}
