// LoadScript: a script file becomes up to 400 stored lines, numbered as in the file. Empty and
// comment-only lines keep their slots so that every fatal message names the editor's line.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core.h"
#include "engine/errors.h"
#include "engine/interpreter.h"
#include "engine/text_files.h"

namespace engine {

namespace {

constexpr int kScriptFile = 1;
// Far beyond 400 lines of any sensible length; the size is checked before a byte is read, so
// no input makes the loader hold more than this.
constexpr uint32_t kMaxScriptBytes = 16u << 20;

}  // namespace

std::string CleanLine(std::string line) {
  line = std::string(TrimBlanksAndNuls(line));

  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '\'' && !quoted) {
      line.erase(i);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      break;
    }
  }
  return line;
}

void LoadScript(State& state) {
  state.InstallScript.clear();
  if (!FileExists(state, state.ScriptPath)) {
    FatalScriptError(state, "The configuration file cannot be found.");
  }
  WarnAboutHostConventions(state, state.ScriptPath);
  OpenTextFile(state, state.ScriptPath, 'I', kScriptFile);
  if (ErrorCode(state) != 0) {
    FatalScriptError(state, "The configuration file cannot be read.");
  }
  {
    // Larger than a DOS file can be is too large as well: the seek to its end fails.
    int handle = state.text_files[kScriptFile].handle;
    uint32_t size = 0, start = 0;
    bool too_large = state.pc->dos.Seek(handle, 0, 2, size) != 0 || size > kMaxScriptBytes;
    if (too_large || state.pc->dos.Seek(handle, 0, 0, start) != 0) {
      CloseTextFile(state, kScriptFile);
      FatalScriptError(state, "The configuration file is too large.");
    }
  }
  // A read that fails half-way (in the end-of-file test's read-ahead or in the line itself) must
  // not leave a truncated script that runs as if whole.
  std::string line, line_end;
  for (;;) {
    LineRead read = NextLine(state, kScriptFile, line, line_end);
    if (read == LineRead::kFailed) {
      CloseTextFile(state, kScriptFile);
      FatalScriptError(state, "The configuration file cannot be read.");
    }
    if (read == LineRead::kEnd) break;
    if (state.InstallScript.size() == static_cast<size_t>(kMaxScriptLines)) {
      CloseTextFile(state, kScriptFile);
      FatalScriptError(state, "The configuration file is too large.");
    }
    state.InstallScript.push_back(CleanLine(RemoveCtrlZ(std::move(line))));
  }
  CloseTextFile(state, kScriptFile);
  state.CallStack.clear();
  state.pc->Log("script loaded: " + state.ScriptPath + " (" +
                std::to_string(state.InstallScript.size()) + " lines)");
}

}  // namespace engine
