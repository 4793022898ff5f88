// SET.FILES and SET.BUFFERS: BootDrive + CONFIG.SYS sets the setting s to at least n. A lower
// value is raised (the line becomes "s = n"), an equal or higher one stays as written, a
// missing one is added; the file is rewritten as AUTOEXEC.BAT is, through CONFIG.$$$.
#include <array>
#include <string>
#include <string_view>

#include "actions/commands.h"
#include "actions/config_editing.h"
#include "engine/core.h"

namespace actions {

namespace {

// SET.FILES and SET.BUFFERS share this procedure, called with the setting name.
void HandleSetting(State& state, std::string_view setting_name) {
  const std::string name(setting_name);
  const int16_t wanted = static_cast<int16_t>(engine::ReadNumber(state.ArgList[0]));
  const std::string setting_line = name + " = " + std::to_string(wanted);
  // The blank or "=" after the name keeps FILESHIGH from counting as FILES.
  const std::array<std::string, 2> setting_patterns{" " + name + " ", " " + name + "="};

  LineEdit edit = [&](const std::string& line, std::string_view key) -> std::optional<std::string> {
    if (FindInList(key, setting_patterns, 2) == 0) return std::nullopt;
    size_t equals = line.find('=');
    std::string_view value_text = line;
    if (equals != std::string::npos) value_text = value_text.substr(equals + 1);
    // DOS reads "FILES=<TAB>40" as 40; the number reader skips blanks only, and taking the
    // value as 0 would lower a setting this command must only ever raise.
    while (!value_text.empty() && (value_text.front() == '\t' || value_text.front() == ' ')) {
      value_text.remove_prefix(1);
    }
    const int16_t value = static_cast<int16_t>(engine::ReadNumber(value_text));
    return wanted > value ? setting_line : line;
  };
  bool failed = RewriteBootFile(state, "CONFIG.SYS", "CONFIG.$$$", edit, setting_line);
  state.FailFlag = failed ? 1 : 0;
}

}  // namespace

void HandleSetFiles(State& state) {
  HandleSetting(state, "FILES");
}
void HandleSetBuffers(State& state) {
  HandleSetting(state, "BUFFERS");
}

}  // namespace actions
