// SET.PATH: the directory d joins every PATH-setting line of BootDrive + AUTOEXEC.BAT, through
// the boot-file rewrite of config_editing.h.
#include <array>
#include <string>

#include "actions/commands.h"
#include "actions/config_editing.h"
#include "engine/core.h"
#include "engine/text_files.h"

namespace actions {

void HandleSetPath(State& state) {
  std::string dir = state.ArgList[0];
  SubstitutePlaceholders(state, dir);

  // Each starts with a blank so that the key's leading blank lets a pattern match at the start
  // of the line. DOS names know no case, so the directory is looked for folded as the key is
  // (and still written as typed): C:\GAMES already holds c:\games.
  const std::array<std::string, 8> path_patterns{" PATH ",      " PATH=",     " @PATH ",
                                                 " @PATH=",     " SET PATH ", " SET PATH=",
                                                 " @SET PATH ", " @SET PATH="};
  const std::string folded = engine::FoldUpper(dir);
  const std::array<std::string, 6> presence_patterns{" " + folded + " ", " " + folded + ";",
                                                     ";" + folded + " ", ";" + folded + ";",
                                                     "=" + folded + " ", "=" + folded + ";"};

  LineEdit edit = [&](const std::string& line, std::string_view key) -> std::optional<std::string> {
    if (FindInList(key, path_patterns, 8) == 0) return std::nullopt;
    if (FindInList(key, presence_patterns, 6) != 0) return line;
    return std::string(engine::TrimTrailingBlanksAndNuls(line)) + ";" + dir;
  };
  bool failed = RewriteBootFile(state, "AUTOEXEC.BAT", "AUTOEXEC.$$$", edit, "PATH " + dir);
  state.FailFlag = failed ? 1 : 0;
}

}  // namespace actions
