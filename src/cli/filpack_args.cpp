// The help texts are laid out from the tables: two columns, the second at a fixed place.
#include "cli/filpack_args.h"

#include <cctype>
#include <cstdio>

#include "cli/suggest.h"

namespace filpack {

namespace {

// Parses one command's arguments against its option table and lays the same tables out as help
// text. ParseArguments resolves each option to a table entry and appends the entry's name() with
// its value to Parsed, in the order given, which is where a command finds it later. The help
// builders send table rows through Names and Item, which keep the second column in place. -h and
// --help are in no command's table, so the parser and both help texts deal with them separately.
constexpr OptionEntry kHelpOption = {"-h", "--help", "", "show this help"};
constexpr size_t kHelpColumn = 22;
constexpr size_t kCommandColumn = 13;

std::string Names(const OptionEntry& o) {
  std::string text;
  if (!o.short_name.empty()) text += o.short_name;
  if (!o.short_name.empty() && !o.long_name.empty()) text += ", ";
  text += o.long_name;
  if (!o.value.empty()) text += " " + std::string(o.value);
  return text;
}

// "  NAMES   help", the help continued under itself on following lines.
std::string Item(const std::string& names, std::string_view help, size_t column = kHelpColumn) {
  std::string line = "  " + names;
  // Padding is used only where it leaves at least two spaces: with column 22, a line of 20
  // characters gets two, while one of 21 or more gets a fixed gap of two and its help starts
  // further right.
  line += line.size() + 1 < column ? std::string(column - line.size(), ' ') : "  ";
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = help.find('\n', start);
    // On the last piece `end` is npos; the count is then larger than what remains, and substr
    // takes the rest.
    out += line + std::string(help.substr(start, end - start)) + "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
    line = std::string(column, ' ');
  }
  return out;
}

std::string Synopsis(const CommandSpec& command) {
  std::string text = "filpack " + std::string(command.name);
  if (!command.options.empty()) text += " [OPTION]...";
  if (!command.operands.empty()) text += " " + std::string(command.operands);
  return text;
}

}  // namespace

bool Parsed::Has(std::string_view name) const {
  for (const auto& [option, value] : options) {
    if (option == name) return true;
  }
  return false;
}

bool ParseArguments(const CommandSpec& command, const std::vector<std::string>& args,
                    Parsed& parsed, bool& help, std::string& error) {
  help = false;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are shorter than two characters and so are operands, as is
    // everything after "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == kHelpOption.short_name || arg == kHelpOption.long_name) {
      // Parsing goes on after -h, so a bad option further along still makes the call fail.
      help = true;
      continue;
    }
    size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    std::string name = arg.substr(0, equals);
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& o : command.options) {
      // `name` is not empty here, so the "" that stands for a missing form in the table cannot
      // match.
      if (name == o.short_name || name == o.long_name) entry = &o;
    }
    // A short option's value may follow it directly ("-j4").
    for (const OptionEntry& o : command.options) {
      // Only an option that takes a value may have text attached, so flags cannot be joined in one
      // argument. For "-j4" the name becomes "-j" and `equals` 1, and the value is read from
      // position 2: "4".
      if (!entry && !o.value.empty() && !o.short_name.empty() && arg.starts_with(o.short_name) &&
          !arg.starts_with("--")) {
        entry = &o;
        name = std::string(o.short_name);
        equals = name.size() - 1;  // the value starts after the name
      }
    }
    if (!entry) {
      std::vector<std::string_view> known = {kHelpOption.long_name};
      for (const OptionEntry& o : command.options) {
        if (!o.short_name.empty()) known.push_back(o.short_name);
        if (!o.long_name.empty()) known.push_back(o.long_name);
      }
      error = "unknown option '" + name + "' for " + std::string(command.name);
      if (std::string near = cli::ClosestName(name, known); !near.empty())
        error += " (did you mean '" + near + "'?)";
      return false;
    }
    std::string value;
    if (entry->value.empty()) {
      // An empty value counts too: "--compress=" is refused like "--compress=x".
      if (equals != std::string::npos) {
        error = "option '" + name + "' takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, even with a leading '-'; advancing `i`
      // keeps it from being parsed a second time.
      value = args[++i];
    } else {
      error = "option '" + name + "' needs " + std::string(entry->value);
      return false;
    }
    // Either spelling is stored under name(), so commands compare with one string: "-z" arrives as
    // "--compress".
    parsed.options.emplace_back(entry->name(), value);
  }
  return true;
}

int UsageError(Console& console, std::string_view command, const std::string& message) {
  console.BeforeMessage();
  // The trailing space belongs to the command, so that without one the hint reads 'filpack
  // --help'.
  const std::string where = command.empty() ? "" : std::string(command) + " ";
  std::fprintf(stderr, "filpack: %s\nTry 'filpack %s--help'.\n", message.c_str(), where.c_str());
  return kExitUsage;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string text = "Usage: " + Synopsis(command) + "\n";
  size_t start = 0;
  for (;;) {
    const size_t end = command.summary.find('\n', start);
    std::string line(command.summary.substr(start, end - start));
    // Summaries are stored in lower case for WholeHelp's column; here the first line stands as a
    // sentence.
    if (start == 0 && !line.empty()) line[0] = static_cast<char>(std::toupper(line[0]));
    text += line + "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  text += "\n";
  for (const OptionEntry& o : command.options) text += Item(Names(o), o.help);
  text += Item(Names(kHelpOption), kHelpOption.help);
  return text;
}

std::string WholeHelp(const std::vector<const CommandSpec*>& commands) {
  std::string text;
  for (const CommandSpec* c : commands)
    text += (text.empty() ? "Usage: " : "       ") + Synopsis(*c) + "\n";
  text += "\n  IN, OUT or FILE '-' is standard input or standard output.\n\n";
  for (const CommandSpec* c : commands)
    text += Item(std::string(c->name), c->summary, kCommandColumn);
  text += "\n";
  // Each option once, with the commands that take it.
  std::vector<std::pair<const OptionEntry*, std::string>> options;
  for (const CommandSpec* c : commands) {
    for (const OptionEntry& o : c->options) {
      bool seen = false;
      for (auto& [known, owners] : options) {
        // Options are the same when their name() is; the help printed is that of the first command
        // listing it, with later commands added to the owners.
        if (known->name() == o.name()) {
          owners += ", " + std::string(c->name);
          seen = true;
        }
      }
      if (!seen) options.emplace_back(&o, std::string(c->name));
    }
  }
  for (const auto& [o, owners] : options)
    text += Item(Names(*o), "(" + owners + ") " + std::string(o->help));
  text += Item("-h, --help", "show this help; after a command, that command's");
  text += Item("--version", "show the version");
  text +=
      "\nExit status: 0 success, 1 an input could not be read or is damaged, 2 bad usage,\n"
      "3 an output could not be written.\n";
  return text;
}

}  // namespace filpack
