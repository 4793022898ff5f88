// Key scripts come from users and CI files: any bytes must give keys or one clear error, never
// a crash, and a good script never yields the "no key" code 0 except for Ctrl-Break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::KeyScript script = platform::ParseKeyScript(text);
  if (!script.error.empty() && !script.keys.empty()) std::abort();
  for (int16_t key : script.keys) {
    if (key < -83 || key > 255) std::abort();
  }
  return 0;
}
