// CONFIG.SYS settings.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleSetFiles(State& state) { NotYetAvailable(state, "SET.FILES"); }
void HandleSetBuffers(State& state) { NotYetAvailable(state, "SET.BUFFERS"); }

void HandleSetting(State& state, std::string_view setting_name) {
  NotYetAvailable(state, std::string("SET.") + std::string(setting_name));
}

}  // namespace engine
