// The line interpreter: takes line CurrentLine + 1, skips empty and label lines, splits a
// command line at blanks into keyword and ArgList, checks the count against the CommandTable
// and calls the handler. Lines are split afresh every time they are reached.
#include "engine/interpreter.h"

#include <stdexcept>
#include <string>

#include "engine/commands.h"
#include "engine/core.h"

namespace engine {

// Runs the loaded script line by line until a handler or the loop itself ends the run. A keyword's
// row in this table plus one is its command id, and that number ties the parts together:
// LookupCommand yields it, BindHandlers files each handler under it, and Dispatch calls through
// it. Handlers get their input from the shared State, in ArgList and ArgCount, and redirect the
// run by changing CurrentLine. Handlers must be bound before the run starts, and moving a row
// changes the ids of its neighbours.
const std::array<Command, kCommandCount> kCommandTable = {{
    {"BACKGROUND", 1},
    {"WINOPEN", 3},
    {"WINCLOSE", 0},
    {"SPACE", 1},
    {"DRIVE", kAnyArgumentCount},
    {"PATH", kAnyArgumentCount},
    {"WAIT", 2},
    {"UNPACK", 7},
    {"VIDEO", 1},
    {"CPU", 1},
    {"DOS", 1},
    {"MOUSE", 1},
    {"JUMP", 1},
    {"JUMP.YES", 1},
    {"JUMP.NO", 1},
    {"JUMP.FAIL", 1},
    {"ASK", 2},
    {"DISK", 5},
    {"BEEP", kAnyArgumentCount},
    {"MD", 1},
    {"RD", 1},
    {"COPY", 5},
    {"DELETE", 4},
    {"FILE", 1},
    {"SHELL", 0},
    {"RUN", 1},
    {"REBOOT", 0},
    {"SCRIPT", 1},
    {"VIEW", 3},
    {"SET.PATH", 1},
    {"SET.FILES", 1},
    {"SET.BUFFERS", 1},
    {"LANGUAGE", 1},
    {"EXIST", 1},
    {"MEMORY", 1},
    {"TELESCOPE", 1},
    {"SHADOW", 1},
    {"FILE.DATE", 2},
    {"FILE.SIZE", 2},
    {"END", 0},
    {"PRINT", 1},
    {"PAUSE", 1},
    {"WINMOVE", 2},
    {"WINUPDATE", 3},
    {"BORDER", 1},
    {"PROMPT", 1},
    {"INPUT", 5},
    {"CALL", 1},
    {"RETURN", 0},
    {"FREE", 1},
}};

// The match is exact, so callers fold the keyword first. Ids start at 1: BACKGROUND is 1 and FREE
// is 50.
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
  // Steps over one delimiter only; further blanks are skipped by the next call. For "WAIT  5 2"
  // the first call ends at 4 and leaves position 5, the second skips to 6 and returns "5".
  p = end < text.size() ? end + 1 : end;
  return token;
}

CommandHandlers BindHandlers(std::initializer_list<std::span<const CommandHandler>> lists) {
  CommandHandlers handlers{};
  for (std::span<const CommandHandler> list : lists) {
    for (const CommandHandler& entry : list) {
      const std::optional<int> id = LookupCommand(entry.keyword);
      if (!id) {
        throw std::logic_error("a handler for " + std::string(entry.keyword) +
                               ", which is no command");
      }
      // Works because the array starts out with null in each slot, so a non-null slot means an
      // earlier entry took this keyword.
      if (handlers[*id - 1] != nullptr) {
        throw std::logic_error("two handlers for " + std::string(entry.keyword));
      }
      handlers[*id - 1] = entry.handler;
    }
  }
  return handlers;
}

void HandleEnd(State& state) {
  state.pc->screen.ClearScreen();
  state.pc->Log("ended by END on line " + std::to_string(state.CurrentLine));
  QuitInstaller(state);
}

// The id is used as an index unchecked and must lie in 1..50, as LookupCommand returns it.
void Dispatch(State& state, const CommandHandlers& handlers, int command_id) {
  const Handler handler = handlers[command_id - 1];
  if (handler == nullptr) {
    throw std::logic_error("no handler for " + std::string(kCommandTable[command_id - 1].keyword));
  }
  handler(state);
}

void RunInterpreter(State& state, const CommandHandlers& handlers) {
  for (;;) {
    if (state.CurrentLine < 0 ||
        static_cast<size_t>(state.CurrentLine) > state.InstallScript.size()) {
      // Handlers only ever set label, CALL or data-line numbers of the loaded script.
      throw std::logic_error("CurrentLine " + std::to_string(state.CurrentLine) +
                             " lies outside the script");
    }
    // CurrentLine is the line last taken, 0 before the first, so a value equal to the script's
    // size is the normal end and not an error.
    if (static_cast<size_t>(state.CurrentLine) >= state.InstallScript.size()) {
      state.pc->screen.ClearScreen();
      state.pc->Log("ended after the last line");
      QuitInstaller(state);
    }
    ++state.CurrentLine;
    StopIfRequested(state);  // between two lines: nothing is half done
    // A limit of 0 turns the count off. Empty and label lines count too; with a limit of 1000, the
    // 1001st line stops the run.
    if (state.max_lines > 0 && ++state.lines_run > state.max_lines) {
      state.stop_message = "the run went past " + std::to_string(state.max_lines) +
                           " lines on line " + std::to_string(state.CurrentLine);
      state.pc->Log("stopped: " + state.stop_message);
      QuitInstaller(state, kExitRunLimit);
    }
    // This reference and the tokenizer's view point into InstallScript. Neither is used after
    // Dispatch, so a handler may replace the script.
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

    // Clears all slots, so that a command with fewer arguments can't see those of the one before.
    for (std::string& argument : state.ArgList) argument.clear();
    state.ArgCount = 0;
    for (std::string token = NextToken(tokenizer); !token.empty(); token = NextToken(tokenizer)) {
      // Tested before the store, so one token too many ends the run instead of writing past
      // ArgList.
      if (state.ArgCount == kMaxArguments) FatalOnLine(state, "Syntax error on line ");
      state.ArgList[state.ArgCount++] = std::move(token);
    }
    const Command& command = kCommandTable[*command_id - 1];
    if (command.argument_count != kAnyArgumentCount && command.argument_count != state.ArgCount) {
      FatalOnLine(state, "Syntax error on line ");
    }
    if (state.pc->log) state.pc->Log("line " + std::to_string(state.CurrentLine) + ": " + line);
    if (state.pc->recorder) state.pc->recorder->BeforeCommand(state.pc->screen);
    Dispatch(state, handlers, *command_id);
  }
}

}  // namespace engine
