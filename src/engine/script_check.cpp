// The script checker: the loader's line rules, the interpreter's tokenizer, command table and
// label rule, and the window commands' limits, applied to every line at once instead of to the
// lines a run happens to reach. It reports only what is certain from the text: a size that
// depends on a placeholder counts with the placeholder empty, and a window's size is known only
// along straight-line code.
#include "engine/script_check.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "engine/core.h"
#include "engine/interpreter.h"
#include "engine/languages.h"
#include "engine/state.h"
#include "engine/text_files.h"
#include "platform/cp437.h"

namespace engine {

namespace {

bool IsDataLineText(std::string_view line) {
  return !line.empty() && line.front() == '"' && line.back() == '"';
}

bool IsPlaceholderAt(std::string_view text, size_t i) {
  if (text[i] != '~' || i + 1 >= text.size()) return false;
  char c = text[i + 1];
  return (c >= '0' && c <= '3') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The fewest characters the text can have once substituted: every placeholder empty.
int MinimumWidth(std::string_view text, bool& has_placeholder) {
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsPlaceholderAt(text, i)) {
      has_placeholder = true;
      ++i;
    } else {
      ++width;
    }
  }
  return width;
}

// A character that code page 437 has, written in UTF-8: the author's editor saved the script
// in the wrong code page. (Box-drawing pairs of CP437 text that happen to form UTF-8 mostly
// decode to letters that CP437 lacks, so they are not taken for it.)
std::optional<std::string> Utf8Problem(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (static_cast<uint8_t>(line[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t next = i;
    char32_t code_point = 0;
    if (platform::DecodeUtf8(line, next, code_point) && next - i > 1 &&
        platform::UnicodeToCp437(code_point) >= 0) {
      std::string bytes;
      for (size_t k = i; k < next; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X",
                      static_cast<unsigned>(static_cast<uint8_t>(line[k])));
        if (!bytes.empty()) bytes += ' ';
        bytes += hex;
      }
      char unicode[16];
      std::snprintf(unicode, sizeof unicode, "U+%04X", static_cast<unsigned>(code_point));
      return "UTF-8 bytes " + bytes + " (" + unicode +
             ") where CP437 text is expected; DOS shows each byte as a character of its own "
             "(save the script as CP437)";
    }
    ++i;
  }
  return std::nullopt;
}

std::string Plural(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string ArgumentCountText(std::string_view keyword) {
  if (keyword == "DRIVE" || keyword == "PATH") return "1 or 8 arguments";
  if (keyword == "BEEP") return "no argument or 1";
  const Command& command = kCommandTable[*LookupCommand(keyword) - 1];
  if (command.argument_count == 0) return "no arguments";
  return Plural(command.argument_count, "argument", "arguments");
}

bool ArgumentCountFits(std::string_view keyword, int count) {
  if (keyword == "DRIVE" || keyword == "PATH") return count == 1 || count == 8;
  if (keyword == "BEEP") return count <= 1;
  const Command& command = kCommandTable[*LookupCommand(keyword) - 1];
  return command.argument_count == kAnyArgumentCount || command.argument_count == count;
}

bool TakesDataLines(std::string_view keyword) {
  return keyword == "WINOPEN" || keyword == "WINUPDATE" || keyword == "FILE" || keyword == "SHELL";
}

bool IsJump(std::string_view keyword) {
  return keyword == "JUMP" || keyword == "JUMP.YES" || keyword == "JUMP.NO" ||
         keyword == "JUMP.FAIL" || keyword == "CALL";
}

// "+n" or "-n" from the innermost window's corner, in the 16 bits the coordinates have; nullopt
// for an absolute position.
std::optional<int> RelativeOffset(const std::string& arg) {
  if (arg.empty() || (arg[0] != '+' && arg[0] != '-')) return std::nullopt;
  const auto amount = static_cast<int16_t>(ReadNumber(std::string_view(arg).substr(1)));
  return arg[0] == '+' ? amount : -amount;
}

// One stored line as the interpreter sees it.
struct ParsedLine {
  enum class Kind { kEmpty, kLabel, kBadLabel, kData, kCommand, kBad } kind = Kind::kEmpty;
  std::string keyword;  // folded
  std::vector<std::string> args;
  int next = 0;  // the line the loop takes after this one (past a data block)
};

struct Checker {
  std::string_view file;
  std::string_view program_dir;
  std::vector<std::string> lines;  // cleaned, at most 400
  std::vector<ParsedLine> parsed;  // index = line number - 1
  std::vector<ScriptProblem> problems;

  void Report(int line, std::string message) {
    problems.push_back({std::string(file), line, std::move(message)});
  }

  int LineCount() const { return static_cast<int>(lines.size()); }

  // The label rule of the interpreter's search: the first label line of that name, 0 if none.
  int FindLabelLine(std::string_view name) const {
    const std::string wanted = FoldUpper(name);
    for (int n = 1; n <= LineCount(); ++n) {
      const ParsedLine& p = parsed[n - 1];
      if (p.kind == ParsedLine::Kind::kLabel && FoldUpper(lines[n - 1].substr(1)) == wanted) {
        return n;
      }
    }
    return 0;
  }

  // The line after a command's data block: empty lines inside it are skipped, the first other
  // line ends it.
  int EndOfDataBlock(int command_line, std::vector<int>& data_lines) const {
    int n = command_line + 1;
    for (; n <= LineCount(); ++n) {
      const std::string& line = lines[n - 1];
      if (line.empty()) continue;
      if (!IsDataLineText(line)) break;
      data_lines.push_back(n);
    }
    return n;
  }

  void ParseLines();
  void CheckWindows();
  void CheckReturns();
};

void Checker::ParseLines() {
  parsed.assign(lines.size(), ParsedLine{});
  std::vector<bool> consumed(lines.size(), false);
  for (int n = 1; n <= LineCount(); ++n) {
    const std::string& line = lines[n - 1];
    ParsedLine& p = parsed[n - 1];
    p.next = n + 1;
    if (line.empty()) continue;

    const auto quotes = std::count(line.begin(), line.end(), '"');
    // A lone quotation mark is the empty text line of a data block.
    if (quotes % 2 != 0 && line != "\"") {
      Report(n,
             "unbalanced double quotes: the last one runs to the end of the line, so an "
             "apostrophe after it starts no comment");
    }
    if (auto utf8 = Utf8Problem(line)) Report(n, *utf8);

    if (line[0] == ':') {
      p.kind = line.size() == 1 || line.find(' ') != std::string::npos ? ParsedLine::Kind::kBadLabel
                                                                       : ParsedLine::Kind::kLabel;
      if (p.kind == ParsedLine::Kind::kBadLabel) {
        Report(n, line.size() == 1 ? "label line without a name"
                                   : "label name with a blank in it: a label is one word");
      }
      continue;
    }
    if (IsDataLineText(line)) {
      p.kind = ParsedLine::Kind::kData;
      continue;
    }

    Tokenizer tokenizer{line, 0, ' '};
    p.keyword = FoldUpper(NextToken(tokenizer));
    for (std::string token = NextToken(tokenizer); !token.empty(); token = NextToken(tokenizer)) {
      p.args.push_back(std::move(token));
    }
    if (line[0] == '"') {
      p.kind = ParsedLine::Kind::kBad;  // already reported as unbalanced quotes
      continue;
    }
    if (p.keyword.empty()) {
      p.kind = ParsedLine::Kind::kBad;
      Report(n, "no command on this line (a TAB is no blank)");
      continue;
    }
    if (!LookupCommand(p.keyword)) {
      p.kind = ParsedLine::Kind::kBad;
      Report(n, "unknown command " + p.keyword);
      continue;
    }
    if (TakesDataLines(p.keyword)) {
      std::vector<int> data_lines;
      p.next = EndOfDataBlock(n, data_lines);
      for (int d : data_lines) consumed[d - 1] = true;
    }
    const int count = static_cast<int>(p.args.size());
    if (count > kMaxArguments || !ArgumentCountFits(p.keyword, count)) {
      p.kind = ParsedLine::Kind::kBad;
      Report(n, p.keyword + " takes " + ArgumentCountText(p.keyword) + ", not " +
                    std::to_string(count));
      continue;
    }
    p.kind = ParsedLine::Kind::kCommand;
  }

  for (int n = 1; n <= LineCount(); ++n) {
    const ParsedLine& p = parsed[n - 1];
    if (p.kind == ParsedLine::Kind::kData && !consumed[n - 1]) {
      Report(n,
             "a data line where a command is expected (only WINOPEN, WINUPDATE, FILE and SHELL "
             "take data lines)");
    }
    if (p.kind != ParsedLine::Kind::kCommand) continue;
    if (IsJump(p.keyword) && FindLabelLine(p.args[0]) == 0) {
      Report(n, "label " + p.args[0] + " does not exist");
    }
    if ((p.keyword == "SHADOW" || p.keyword == "TELESCOPE" || p.keyword == "PROMPT" ||
         (p.keyword == "BEEP" && p.args.size() == 1))) {
      const std::string word = FoldUpper(p.args[0]);
      if (word != "ON" && word != "OFF") Report(n, p.keyword + " takes ON or OFF");
    }
    const std::string first = FoldUpper(p.args.empty() ? std::string() : p.args[0]);
    const bool one_letter = first.size() == 1 && first[0] >= 'A' && first[0] <= 'Z';
    if (p.keyword == "BORDER" && first != "0" && first != "1" && first != "2") {
      Report(n, "BORDER takes 0, 1 or 2");
    }
    if (p.keyword == "VIDEO" && first != "CGA" && first != "EGA" && first != "VGA" &&
        first != "MCGA") {
      Report(n, "unknown display adapter " + p.args[0] + " (CGA, EGA, VGA or MCGA)");
    }
    if (p.keyword == "CPU" && first != "286" && first != "386") {
      Report(n, "unknown processor " + p.args[0] + " (286 or 386)");
    }
    if ((p.keyword == "DRIVE" || p.keyword == "INPUT") && !one_letter) {
      Report(n, p.keyword +
                    (p.keyword == "DRIVE" ? " takes a drive letter" : " takes a variable letter") +
                    ", not " + p.args[0]);
    }
    if (p.keyword == "FILE.DATE") {
      const std::string& date = p.args[1];
      bool good = date.size() == 10;
      for (size_t i = 0; good && i < date.size(); ++i) {
        good = i == 2 || i == 5 ? date[i] == '-' : date[i] >= '0' && date[i] <= '9';
      }
      if (!good) Report(n, "date " + date + " is not written MM-DD-YYYY");
    }
    if (p.keyword == "LANGUAGE" && !LanguageFromName(p.args[0])) {
      Report(n, "unknown language " + p.args[0] +
                    " (ENGLISH, FRENCH, GERMAN, SPANISH, DANISH or DUTCH)");
    }
  }
}

// Window sizes along straight-line code: a label or a CALL's return point may be reached with
// other windows open, so the innermost window is known again only after the next WINOPEN.
void Checker::CheckWindows() {
  struct Window {
    bool known = false;
    int width = 0;
    int height = 0;
  };
  std::vector<Window> stack;  // innermost last; empty means unknown beneath
  for (int n = 1; n <= LineCount(); ++n) {
    const ParsedLine& p = parsed[n - 1];
    if (p.kind == ParsedLine::Kind::kLabel) stack.clear();
    if (p.kind != ParsedLine::Kind::kCommand) continue;
    if (p.keyword == "WINOPEN" || p.keyword == "WINUPDATE") {
      std::vector<int> data_lines;
      EndOfDataBlock(n, data_lines);
      bool has_placeholder = false;
      int width = 0;
      for (int d : data_lines) {
        std::string_view text = lines[d - 1];
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
        width = std::max(width, MinimumWidth(text, has_placeholder));
      }
      const int height = static_cast<int>(data_lines.size());
      if (p.keyword == "WINOPEN") {
        if (height == 0) {
          Report(n, "WINOPEN without window text: data lines must follow it");
        } else if (width == 0 && !has_placeholder) {
          Report(n, "WINOPEN with empty window text: a window needs one character at least");
        }
        if (width > kMaxWindowWidth) {
          Report(n, "window text of " + std::to_string(width) +
                        " characters cannot fit the screen (a window holds " +
                        std::to_string(kMaxWindowWidth) + " at most)");
        }
        if (height > kMaxWindowHeight) {
          Report(n, "window text of " + std::to_string(height) +
                        " lines cannot fit the screen (a window holds " +
                        std::to_string(kMaxWindowHeight) + " at most)");
        }
        stack.push_back({!has_placeholder, width, height});
      } else if (!stack.empty() && stack.back().known && height > 0) {
        // Relative to the window's corner, as the command reads them; WINUPDATE writes
        // nothing at all of a block that leaves the frame.
        const Window& window = stack.back();
        std::optional<int> column = RelativeOffset(p.args[0]);
        std::optional<int> row = RelativeOffset(p.args[1]);
        if (column && (*column < 0 || *column + width > window.width + 4)) {
          Report(n, "text of " + std::to_string(width) + " characters at column " + p.args[0] +
                        " does not fit its window (" + std::to_string(window.width + 4) +
                        " columns with the frame): WINUPDATE writes none of it");
        } else if (row && (*row < 0 || *row + height > window.height + 2)) {
          Report(n, Plural(height, "line", "lines") + " of text at row " + p.args[1] +
                        " do not fit the window (" + std::to_string(window.height + 2) +
                        " rows with the frame): WINUPDATE writes none of them");
        }
      }
    } else if (p.keyword == "INPUT") {
      const int32_t length = ReadNumber(p.args[1]);
      if (length < 1 || length > 32) {
        Report(n, "an INPUT field of " + std::to_string(length) +
                      " characters: INPUT takes 1 to 32 and does nothing otherwise");
      } else if (!stack.empty() && stack.back().known) {
        // The field must lie in the text area, inside frame and margins.
        const Window& window = stack.back();
        std::optional<int> column = RelativeOffset(p.args[2]);
        std::optional<int> row = RelativeOffset(p.args[3]);
        if ((column && (*column < 2 || *column + length > window.width + 2)) ||
            (row && (*row < 1 || *row > window.height))) {
          Report(n, "the INPUT field at " + p.args[2] + " " + p.args[3] +
                        " leaves the window's text area (" + std::to_string(window.width) + " by " +
                        std::to_string(window.height) + "): INPUT does nothing");
        }
      }
    } else if (p.keyword == "WINCLOSE") {
      if (!stack.empty()) stack.pop_back();
    } else if (p.keyword == "CALL" || p.keyword == "JUMP" || p.keyword == "RETURN") {
      stack.clear();
    }
  }
}

// Which lines can be reached with a CALL pending: a RETURN that is reached, but never with
// one, ends every run that gets there.
void Checker::CheckReturns() {
  const int count = LineCount();
  // reached[line][in_call]; line count + 1 is "after the last line".
  std::vector<std::array<bool, 2>> reached(static_cast<size_t>(count) + 2, {false, false});
  std::vector<std::pair<int, int>> work;
  auto reach = [&](int line, int in_call) {
    if (line < 1 || line > count) return;
    if (reached[line][in_call]) return;
    reached[line][in_call] = true;
    work.emplace_back(line, in_call);
  };
  reach(1, 0);
  while (!work.empty()) {
    auto [n, in_call] = work.back();
    work.pop_back();
    const ParsedLine& p = parsed[n - 1];
    switch (p.kind) {
      case ParsedLine::Kind::kBad:
      case ParsedLine::Kind::kBadLabel:
        continue;  // the run ends here
      case ParsedLine::Kind::kCommand:
        break;
      default:
        reach(n + 1, in_call);
        continue;
    }
    const std::string& k = p.keyword;
    if (k == "END" || k == "REBOOT" || k == "RUN" || k == "SCRIPT" || k == "RETURN") continue;
    if (k == "JUMP") {
      reach(FindLabelLine(p.args[0]), in_call);
    } else if (k == "CALL") {
      reach(FindLabelLine(p.args[0]), 1);
      // The RETURN comes back here with the caller's calls still pending.
      reach(p.next, in_call);
    } else {
      if (k == "JUMP.YES" || k == "JUMP.NO" || k == "JUMP.FAIL") {
        reach(FindLabelLine(p.args[0]), in_call);
      }
      reach(p.next, in_call);
    }
  }
  for (int n = 1; n <= count; ++n) {
    const ParsedLine& p = parsed[n - 1];
    if (p.kind == ParsedLine::Kind::kCommand && p.keyword == "RETURN" && reached[n][0] &&
        !reached[n][1]) {
      Report(n, "RETURN without CALL: no path to it passes a CALL");
    }
  }
}

bool HasPlaceholderOtherThanProgramDir(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsPlaceholderAt(text, i) && text[i + 1] != '0') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitScriptLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t cr = bytes.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, cr - start));
    start = cr + 1;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::vector<ScriptProblem> CheckScriptText(std::string_view dos_path, std::string_view bytes,
                                           std::string_view program_dir,
                                           std::vector<std::pair<int, std::string>>* chained) {
  Checker checker;
  checker.file = dos_path;
  checker.program_dir = program_dir;

  if (bytes.starts_with("\xEF\xBB\xBF")) {
    checker.Report(1,
                   "the file starts with a UTF-8 byte-order mark, which DOS reads as three "
                   "characters (save it as CP437 without one)");
    bytes.remove_prefix(3);
  }
  if (bytes.find('\n') != std::string_view::npos && bytes.find('\r') == std::string_view::npos) {
    // The whole file is one line to DOS; what else that line holds is no news.
    checker.Report(1,
                   "line ends of LF alone, which DOS does not take for line ends: the whole "
                   "file is one line (convert it with unix2dos)");
    return checker.problems;
  }

  std::vector<std::string> raw = SplitScriptLines(bytes);
  for (size_t i = 0; i < raw.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    if (n > kMaxScriptLines) {
      checker.Report(n, "more than " + std::to_string(kMaxScriptLines) + " lines (" +
                            std::to_string(raw.size()) + "): the script cannot be loaded");
      break;
    }
    if (raw[i].find('\n') != std::string::npos) {
      checker.Report(n,
                     "an LF without a CR before it, which DOS takes for a character of the "
                     "line, not a line end");
    }
    checker.lines.push_back(CleanLine(RemoveCtrlZ(raw[i])));
  }

  checker.ParseLines();
  checker.CheckWindows();
  checker.CheckReturns();

  if (chained) {
    for (int n = 1; n <= checker.LineCount(); ++n) {
      const ParsedLine& p = checker.parsed[n - 1];
      if (p.kind != ParsedLine::Kind::kCommand || p.keyword != "SCRIPT") continue;
      if (HasPlaceholderOtherThanProgramDir(p.args[0])) continue;  // known only at run time
      std::string name = p.args[0];
      const std::string dir(
          program_dir.substr(0, program_dir.empty() ? 0 : program_dir.size() - 1));
      for (size_t at = name.find("~0"); at != std::string::npos; at = name.find("~0", at)) {
        name.replace(at, 2, dir);
        at += dir.size();
      }
      chained->emplace_back(n, name);
    }
  }
  std::stable_sort(checker.problems.begin(), checker.problems.end(),
                   [](const ScriptProblem& a, const ScriptProblem& b) { return a.line < b.line; });
  return checker.problems;
}

std::vector<ScriptProblem> CheckScripts(const std::string& dos_path, const std::string& program_dir,
                                        const std::string& current_dir, const ScriptReader& read) {
  std::vector<ScriptProblem> problems;
  std::set<std::string> seen;
  // Complete a name as the kernel would: a drive of its own, a root, or the current directory.
  auto full_name = [&](const std::string& name) {
    if (name.size() >= 2 && name[1] == ':') return FoldUpper(name);
    if (!name.empty() && name[0] == '\\') return FoldUpper(current_dir.substr(0, 2) + name);
    return FoldUpper(current_dir + name);
  };
  std::vector<std::string> pending = {dos_path};
  seen.insert(full_name(dos_path));
  while (!pending.empty()) {
    const std::string path = pending.front();
    pending.erase(pending.begin());
    std::optional<std::string> bytes = read(path);
    if (!bytes) {
      problems.push_back({path, 0, "cannot be read"});
      continue;
    }
    std::vector<std::pair<int, std::string>> chained;
    std::vector<ScriptProblem> own = CheckScriptText(path, *bytes, program_dir, &chained);
    problems.insert(problems.end(), own.begin(), own.end());
    for (const auto& [line, name] : chained) {
      const std::string full = full_name(name);
      // Another drive holds what the installation put there, which is not there yet.
      if (full.compare(0, 2, FoldUpper(current_dir.substr(0, 2))) != 0) continue;
      if (seen.contains(full)) continue;
      if (!read(full)) {
        problems.push_back({path, line, "script " + name + " does not exist"});
        continue;
      }
      seen.insert(full);
      pending.push_back(full);
    }
  }
  return problems;
}

}  // namespace engine
