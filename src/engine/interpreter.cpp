// The line interpreter: takes line CurrentLine + 1, skips empty and label lines, splits a
// command line at blanks into keyword and ArgList, checks the count against the CommandTable
// and calls the handler. Lines are split afresh every time they are reached.
#include "engine/interpreter.h"

#include <stdexcept>
#include <string>

#include "engine/core.h"

namespace engine {

const std::array<Command, kCommandCount> kCommandTable = {{
    {"BACKGROUND", 1, ui::HandleBackground},
    {"WINOPEN", 3, ui::HandleWinOpen},
    {"WINCLOSE", 0, ui::HandleWinClose},
    {"SPACE", 1, actions::HandleSpace},
    {"DRIVE", kAnyArgumentCount, actions::HandleDrive},
    {"PATH", kAnyArgumentCount, actions::HandlePath},
    {"WAIT", 2, ui::HandleWait},
    {"UNPACK", 7, unpack::HandleUnpack},
    {"VIDEO", 1, actions::HandleVideo},
    {"CPU", 1, actions::HandleCpu},
    {"DOS", 1, actions::HandleDos},
    {"MOUSE", 1, actions::HandleMouse},
    {"JUMP", 1, HandleJump},
    {"JUMP.YES", 1, HandleJumpYes},
    {"JUMP.NO", 1, HandleJumpNo},
    {"JUMP.FAIL", 1, HandleJumpFail},
    {"ASK", 2, ui::HandleAsk},
    {"DISK", 5, actions::HandleDisk},
    {"BEEP", kAnyArgumentCount, ui::HandleBeep},
    {"MD", 1, actions::HandleMd},
    {"RD", 1, actions::HandleRd},
    {"COPY", 5, actions::HandleCopy},
    {"DELETE", 4, actions::HandleDelete},
    {"FILE", 1, actions::HandleFile},
    {"SHELL", 0, actions::HandleShell},
    {"RUN", 1, actions::HandleRun},
    {"REBOOT", 0, actions::HandleReboot},
    {"SCRIPT", 1, HandleScript},
    {"VIEW", 3, ui::HandleView},
    {"SET.PATH", 1, actions::HandleSetPath},
    {"SET.FILES", 1, actions::HandleSetFiles},
    {"SET.BUFFERS", 1, actions::HandleSetBuffers},
    {"LANGUAGE", 1, HandleLanguage},
    {"EXIST", 1, actions::HandleExist},
    {"MEMORY", 1, actions::HandleMemory},
    {"TELESCOPE", 1, ui::HandleTelescope},
    {"SHADOW", 1, ui::HandleShadow},
    {"FILE.DATE", 2, actions::HandleFileDate},
    {"FILE.SIZE", 2, actions::HandleFileSize},
    {"END", 0, HandleEnd},
    {"PRINT", 1, ui::HandlePrint},
    {"PAUSE", 1, ui::HandlePause},
    {"WINMOVE", 2, ui::HandleWinMove},
    {"WINUPDATE", 3, ui::HandleWinUpdate},
    {"BORDER", 1, ui::HandleBorder},
    {"PROMPT", 1, ui::HandlePrompt},
    {"INPUT", 5, ui::HandleInput},
    {"CALL", 1, HandleCall},
    {"RETURN", 0, HandleReturn},
    {"FREE", 1, actions::HandleFree},
}};

std::optional<int> LookupCommand(std::string_view keyword) {
  for (int id = 1; id <= kCommandCount; ++id) {
    if (kCommandTable[id - 1].keyword == keyword) return id;
  }
  return std::nullopt;
}

std::string NextToken(Tokenizer& tokenizer) {
  std::string_view text = tokenizer.text;
  size_t& p = tokenizer.position;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p >= text.size()) return {};
  size_t end = text.find(tokenizer.delimiter, p);
  if (end == std::string_view::npos) end = text.size();
  std::string token(text.substr(p, end - p));
  p = end < text.size() ? end + 1 : end;
  return token;
}

void HandleEnd(State& state) {
  ClearScreen(state);
  state.pc->Log("ended by END on line " + std::to_string(state.CurrentLine));
  QuitInstaller(state);
}

void Dispatch(State& state, int command_id) {
  kCommandTable[command_id - 1].handler(state);
}

void RunInterpreter(State& state) {
  for (;;) {
    if (state.CurrentLine < 0 ||
        static_cast<size_t>(state.CurrentLine) > state.InstallScript.size()) {
      // Handlers only ever set label, CALL or data-line numbers of the loaded script.
      throw std::logic_error("CurrentLine " + std::to_string(state.CurrentLine) +
                             " lies outside the script");
    }
    if (static_cast<size_t>(state.CurrentLine) >= state.InstallScript.size()) {
      ClearScreen(state);
      state.pc->Log("ended after the last line");
      QuitInstaller(state);
    }
    ++state.CurrentLine;
    StopIfRequested(state);  // between two lines: nothing is half done
    if (state.max_lines > 0 && ++state.lines_run > state.max_lines) {
      state.stop_message = "the run went past " + std::to_string(state.max_lines) +
                           " lines on line " + std::to_string(state.CurrentLine);
      state.pc->Log("stopped: " + state.stop_message);
      QuitInstaller(state, kExitRunLimit);
    }
    const std::string& line = state.InstallScript[state.CurrentLine - 1];
    if (line.empty()) continue;
    if (line[0] == ':') {
      if (line.size() == 1 || line.find(' ') != std::string::npos) {
        FatalOnLine(state, "Syntax error on line ");
      }
      continue;
    }

    Tokenizer tokenizer{line, 0, ' '};
    std::optional<int> command_id = LookupCommand(FoldUpper(NextToken(tokenizer)));
    if (!command_id) FatalOnLine(state, "Syntax error on line ");

    for (std::string& argument : state.ArgList) argument.clear();
    state.ArgCount = 0;
    for (std::string token = NextToken(tokenizer); !token.empty(); token = NextToken(tokenizer)) {
      if (state.ArgCount == kMaxArguments) FatalOnLine(state, "Syntax error on line ");
      state.ArgList[state.ArgCount++] = std::move(token);
    }
    const Command& command = kCommandTable[*command_id - 1];
    if (command.argument_count != kAnyArgumentCount && command.argument_count != state.ArgCount) {
      FatalOnLine(state, "Syntax error on line ");
    }
    if (state.pc->log) state.pc->Log("line " + std::to_string(state.CurrentLine) + ": " + line);
    if (state.pc->recorder) state.pc->recorder->BeforeCommand(state.pc->screen);
    Dispatch(state, *command_id);
  }
}

}  // namespace engine
