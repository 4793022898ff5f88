// Labels, jumps, CALL/RETURN and SCRIPT. The CallStack holds the line numbers of CALL lines
// still waiting for their RETURN; LoadScript empties it, so a RETURN never leads into another
// script.
#include <string>

#include "engine/commands.h"
#include "engine/core.h"
#include "engine/interpreter.h"

namespace engine {

int16_t FindLabel(State& state, std::string_view name) {
  const std::string wanted = FoldUpper(name);
  for (size_t i = 0; i < state.InstallScript.size(); ++i) {
    const std::string& line = state.InstallScript[i];
    if (line.empty() || line[0] != ':') continue;
    std::string_view label = std::string_view(line).substr(1);
    if (label.empty() || label.find(' ') != std::string_view::npos) {
      // The malformed label's own line, not the jumping one.
      FatalScriptError(state, "Syntax error on line " + std::to_string(i + 1));
    }
    if (FoldUpper(label) == wanted) return static_cast<int16_t>(i + 1);
  }
  FatalOnLine(state, "Label not found on line ");
}

void HandleJump(State& state) {
  state.CurrentLine = FindLabel(state, state.ArgList[0]);
}

namespace {

// The label is searched only when the test passes, so a missing label is no error otherwise.
void JumpWhen(State& state, bool taken, std::string_view flag_name, int16_t flag) {
  if (taken) {
    HandleJump(state);
  } else {
    state.pc->Log("line " + std::to_string(state.CurrentLine) + ": no jump, " +
                  std::string(flag_name) + " is " + std::to_string(flag));
  }
}

}  // namespace

void HandleJumpYes(State& state) {
  JumpWhen(state, state.AnswerFlag == 1, "AnswerFlag", state.AnswerFlag);
}

void HandleJumpNo(State& state) {
  JumpWhen(state, state.AnswerFlag == 0, "AnswerFlag", state.AnswerFlag);
}

void HandleJumpFail(State& state) {
  JumpWhen(state, state.FailFlag == 1, "FailFlag", state.FailFlag);
}

void HandleCall(State& state) {
  // A script that calls in a loop without returning would otherwise grow without end.
  if (state.CallStack.size() >= kCallStackLimit) FatalOnLine(state, "Call stack overflow on line ");
  state.CallStack.push_back(state.CurrentLine);
  HandleJump(state);
}

void HandleReturn(State& state) {
  if (state.CallStack.empty()) FatalOnLine(state, "RETURN without CALL on line ");
  state.CurrentLine = state.CallStack.back();
  state.CallStack.pop_back();
}

void HandleScript(State& state) {
  state.ScriptPath = state.ArgList[0];
  SubstitutePlaceholders(state, state.ScriptPath);
  LoadScript(state);
  state.CurrentLine = 0;
}

}  // namespace engine
