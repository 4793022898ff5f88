// The line interpreter: the InstallScript as loaded lines, the CommandTable of 50 keywords with
// their argument counts, and the tokenizer that splits a line at blanks. The handlers come
// from above: each folder lists its own by keyword, and the program binds them into
// CommandHandlers, which it hands to the run. Nothing is precomputed per line.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace engine {

inline constexpr int kAnyArgumentCount = -1;
inline constexpr int kCommandCount = 50;

struct Command {
  std::string_view keyword;  // upper case
  int argument_count;        // kAnyArgumentCount: the handler checks the count itself
};

// Indexed by CommandId - 1, in lookup order.
extern const std::array<Command, kCommandCount> kCommandTable;

// CommandId 1..50 of a keyword already folded to upper case; nullopt when there is none.
std::optional<int> LookupCommand(std::string_view keyword);

using Handler = void (*)(State&);
// A handler and the keyword it carries out, as each folder lists its commands.
struct CommandHandler {
  std::string_view keyword;
  Handler handler;
};
// Indexed by CommandId - 1. A slot left empty is a command the run cannot carry out; the
// programs bind all 50.
using CommandHandlers = std::array<Handler, kCommandCount>;
// Each handler goes to its keyword's CommandId. A keyword that is not in the table, or that two
// lists bind, is a broken invariant (std::logic_error).
CommandHandlers BindHandlers(std::initializer_list<std::span<const CommandHandler>> lists);

// The text being split and the position in it. Only the blank delimits; blanks and TABs before
// a token are skipped, a TAB inside a token belongs to it.
struct Tokenizer {
  std::string_view text;
  size_t position = 0;
  char delimiter = ' ';
};
// The next token, or an empty text when none is left.
std::string NextToken(Tokenizer& tokenizer);

// Reads ScriptPath into InstallScript (at most 400 lines) and empties the CallStack. Every
// failure is fatal.
void LoadScript(State& state);
// One line of a script file as the loader stores it, after RemoveCtrlZ (text_files.h): blanks
// and NULs trimmed at both ends, the comment cut off.
std::string CleanLine(std::string line);

// The main loop; leaves only by an exception (ProgramEnded or the keyboard running dry).
[[noreturn]] void RunInterpreter(State& state, const CommandHandlers& handlers);
void Dispatch(State& state, const CommandHandlers& handlers, int command_id);

// Line number of the first label line called `name` (compared without regard to a-z case).
// Fatal for a malformed label line met on the way, and when there is no such label.
int16_t FindLabel(State& state, std::string_view name);

}  // namespace engine
