// LANGUAGE and the localized texts.
#include "engine/core.h"
#include "engine/handlers.h"

namespace engine {

void HandleLanguage(State& state) { NotYetAvailable(state, "LANGUAGE"); }

}  // namespace engine
