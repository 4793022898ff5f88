// filpack's command lines: each command's options as a table, which the parser, the command's
// own help and the whole help all read, so that they cannot disagree.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/filpack_output.h"

namespace filpack {

// One exit status convention for every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;  // an input could not be read, or is damaged
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWriteFailed = 3;  // an output could not be written

struct OptionEntry {
  std::string_view short_name;  // "-z", or ""
  std::string_view long_name;   // "--compress", or ""
  std::string_view value;       // what the option takes ("SIZE"), or "" for none
  std::string_view help;
  // The name the parser hands on: the long one when there is one.
  std::string_view name() const { return long_name.empty() ? short_name : long_name; }
};

// The codec's levels, for compress and create alike.
inline constexpr OptionEntry kFastOption = {"", "--fast", "",
                                            "search less: 10x faster, 15-20% larger"};
inline constexpr OptionEntry kBestOption = {"", "--best", "",
                                            "search hardest: smallest stream, slower"};

// -j, for compress and create.
inline constexpr OptionEntry kThreadsOption = {"-j", "", "N",
                                               "compress on N threads\n(default: every processor "
                                               "this process may use);\nthe same output for any N"};

struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;  // name(), value; in order given
  std::vector<std::string> operands;
  bool Has(std::string_view name) const;
};

struct CommandSpec {
  std::string_view name;
  std::string_view operands;  // "IN OUT"
  std::string_view summary;   // may run over several lines
  std::vector<OptionEntry> options;
  int (*run)(Console& console, const Parsed& parsed) = nullptr;
};

// Options anywhere among the operands ("--name=value" too, "--" ends them, "-" is an operand);
// false with `error` on an option the command does not have ("did you mean" when it is near
// one) or one without its value. `help` is set by -h or --help.
bool ParseArguments(const CommandSpec& command, const std::vector<std::string>& args,
                    Parsed& parsed, bool& help, std::string& error);

// A usage error: the message and where to find more, on standard error; kExitUsage.
int UsageError(Console& console, std::string_view command, const std::string& message);

std::string CommandHelp(const CommandSpec& command);
std::string WholeHelp(const std::vector<const CommandSpec*>& commands);

}  // namespace filpack
