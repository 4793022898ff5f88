// The script checker on small scripts given as bytes: each planted fault found on its line,
// and the forms that run cleanly left alone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/script_check.h"

using namespace std::string_literals;

namespace engine {
namespace {

// Lines joined with CR LF, as an editor for DOS saves them.
std::string Script(const std::vector<std::string>& lines) {
  std::string bytes;
  // The last line gets its CR LF too, so a script built here never ends in an unfinished line.
  // Cases that need one, or a lone LF, spell out their bytes instead.
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Writes one problem per line as file:line: message. Most tests use it only to explain a failure,
// but the chained-script test compares this text exactly, so a change of format or order breaks
// it.
std::string Describe(const std::vector<ScriptProblem>& problems) {
  std::string text;
  for (const ScriptProblem& p : problems) {
    text += p.file + ":" + std::to_string(p.line) + ": " + p.message + "\n";
  }
  return text;
}

// One script with a single planted fault. The script must be correct in all other respects,
// because the test accepts exactly one problem for it.
struct FaultCase {
  std::string name;
  // Holds raw bytes rather than a list of lines, so that a case can plant faults in the line ends
  // or put a byte-order mark before the first command.
  std::string bytes;
  int line;             // where the one problem is reported
  std::string message;  // a part of its message
};

// A fault in the size of a window is expected on the WINOPEN or WINUPDATE line, although the text
// that causes it stands below. A fault in the text itself, such as UTF-8 bytes or unbalanced
// quotes, is expected on the data line.
TEST(ScriptCheck, FindsEachPlantedFault) {
  // Too wide for a window even at 0 0. The 70 characters among the working forms below still pass,
  // so the limit lies between the two.
  const std::string wide(75, 'x');
  std::vector<std::string> tall = {"WINOPEN 0 0 7"};
  for (int i = 0; i < 23; ++i) tall.push_back("\"row\"");
  // Each empty string becomes one CR LF, which gives 401 blank lines: one over the limit, and
  // nothing else to report.
  std::vector<std::string> too_long(401, "");
  // The window cases rest on the frame. The text "four" makes a window 8 columns wide and 3 rows
  // high. Seven characters at column +2 would need 2 + 7 = 9 columns, and two lines at row +2
  // would need 4 rows. INPUT is held to the text area inside the frame, which starts at column +2
  // and row +1, so row +0 is refused.
  const std::vector<FaultCase> cases = {
      {"unknown keyword", Script({"BACKGROUND 1", "COPI A B 1 1 7"}), 2, "unknown command COPI"},
      {"TAB-only line", Script({"\t"}), 1, "no command"},
      {"too few arguments", Script({"COPY A B 1 1"}), 1, "COPY takes 5 arguments, not 4"},
      {"argument to END", Script({"END NOW"}), 1, "END takes no arguments, not 1"},
      {"DRIVE with 2", Script({"DRIVE C D"}), 1, "DRIVE takes 1 or 8 arguments"},
      {"BEEP with 2", Script({"BEEP ON OFF"}), 1, "BEEP takes no argument or 1"},
      {"eleven arguments", Script({"BEEP 1 2 3 4 5 6 7 8 9 10 11"}), 1, "not 11"},
      {"stray data line", Script({"BACKGROUND 1", "\"hello\""}), 2, "data line where a command"},
      {"data line after a label", Script({"WINOPEN 0 0 7", "\"a\"", ":L", "\"b\"", "END"}), 4,
       "data line"},
      {"missing jump label", Script({"JUMP nowhere", ":there"}), 1, "label nowhere does not exist"},
      {"missing conditional label", Script({"JUMP.NO later"}), 1, "label later"},
      {"missing call label", Script({"CALL sub", "END"}), 1, "label sub"},
      {"label with the colon", Script({"JUMP :START", ":START"}), 1, "label :START"},
      {"label without a name", Script({":", "END"}), 1, "label line without a name"},
      {"label with a blank", Script({":two words", "END"}), 1, "blank"},
      {"unbalanced quotes", Script({"MD \"X"}), 1, "unbalanced double quotes"},
      {"unbalanced data line", Script({"FILE X", "\"no end", "END"}), 2, "unbalanced"},
      {"more than 400 lines", Script(too_long), 401, "more than 400 lines (401)"},
      {"window too wide", Script({"WINOPEN 0 0 7", "\"" + wide + "\""}), 1, "75 characters"},
      {"window too tall", Script(tall), 1, "23 lines cannot fit"},
      {"window without text", Script({"WINOPEN 0 0 7", "END"}), 1, "without window text"},
      {"window of empty text", Script({"WINOPEN 0 0 7", "\"\""}), 1, "empty window text"},
      {"update wider than its window",
       Script({"WINOPEN 0 0 7", "\"four\"", "WINUPDATE +2 +1 7", "\"seven..\""}), 3,
       "does not fit its window (8 columns"},
      {"update below its window",
       Script({"WINOPEN 0 0 7", "\"four\"", "WINUPDATE +2 +2 7", "\"a\"", "\"b\""}), 3,
       "2 lines of text at row +2 do not fit"},
      {"update left of its window",
       Script({"WINOPEN 0 0 7", "\"four\"", "WINUPDATE -1 +1 7", "\"a\""}), 3, "column -1"},
      {"LF-only line ends", "BACKGROUND 1\nEND\n", 1, "LF alone"},
      {"one LF among CR LF", "BACKGROUND 1\r\n' note\nmore\r\n", 2, "an LF without a CR"},
      {"byte-order mark", "\xEF\xBB\xBF" + Script({"END"}), 1, "byte-order mark"},
      {"UTF-8 text", Script({"WINOPEN 0 0 7", "\"M\xC3\xBCller\""}), 2, "C3 BC (U+00FC)"},
      {"UTF-8 box drawing", Script({"WINOPEN 0 0 7", "\"\xE2\x94\x80\""}), 2, "U+2500"},
      {"RETURN with no CALL", Script({"BACKGROUND 1", "RETURN"}), 2, "RETURN without CALL"},
      {"RETURN after a conditional jump",
       Script({"ASK 0 0", "JUMP.NO done", "RETURN", ":done", "END"}), 3, "RETURN without CALL"},
      {"bad switch", Script({"SHADOW YES"}), 1, "SHADOW takes ON or OFF"},
      {"bad language", Script({"LANGUAGE DEUTSCH"}), 1, "unknown language DEUTSCH"},
      {"bad border", Script({"BORDER 01"}), 1, "BORDER takes 0, 1 or 2"},
      {"bad adapter", Script({"VIDEO SVGA"}), 1, "unknown display adapter SVGA"},
      {"bad processor", Script({"CPU 486"}), 1, "unknown processor 486"},
      {"bad drive letter", Script({"DRIVE C:"}), 1, "DRIVE takes a drive letter, not C:"},
      {"bad variable", Script({"WINOPEN 0 0 7", "\"xxxxx\"", "INPUT AB 5 +2 +1 7"}), 3,
       "variable letter"},
      {"INPUT field too long", Script({"WINOPEN 0 0 7", "\"x\"", "INPUT A 33 +2 +1 7"}), 3,
       "INPUT takes 1 to 32"},
      {"INPUT field wider than the window",
       Script({"WINOPEN 0 0 7", "\"12345\"", "INPUT A 6 +2 +1 7"}), 3,
       "leaves the window's text area (5 by 1)"},
      {"INPUT field on the frame", Script({"WINOPEN 0 0 7", "\"12345\"", "INPUT A 5 +2 +0 7"}), 3,
       "leaves the window's text area"},
      {"bad date", Script({"FILE.DATE X 1-2-1994"}), 1, "not written MM-DD-YYYY"},
  };
  for (const FaultCase& c : cases) {
    // All cases share the same assertions, so the name is what tells which script failed.
    SCOPED_TRACE(c.name);
    std::vector<ScriptProblem> problems =
        CheckScriptText("A:\\INSTALL.FIL", c.bytes, "A:\\", nullptr);
    // Must stop the test rather than carry on, since the lines below read problems[0], which does
    // not exist when nothing was found. Asking for exactly one also catches a fault that is
    // reported twice or sets off a second report.
    ASSERT_EQ(problems.size(), 1u) << Describe(problems);
    EXPECT_EQ(problems[0].file, "A:\\INSTALL.FIL");
    EXPECT_EQ(problems[0].line, c.line) << Describe(problems);
    // Looks for a part of the message, so the wording around it may change without touching the
    // table.
    EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << Describe(problems);
  }
}

TEST(ScriptCheck, LeavesWorkingFormsAlone) {
  // Many of these are near misses of the faults above. The placeholder row is 76 characters as
  // written but only 70 once ~A~B~C count as nothing. Column +65538 wraps to 65538 - 65536 = 2,
  // inside the window. In the box-drawing row C4 BF could be a UTF-8 pair, but DA C4 cannot, so
  // the row must pass as code page 437.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"last line without a line end", "BACKGROUND 1\r\nEND"},
      {"keyword in any case, labels in any case",
       Script({"jump Start", ":START", "Copy a b 1 1 7"})},
      {"comment and quoted apostrophe", Script({"' comment", "FILE X", "\"it's\"", "END ' done"})},
      {"lone quote is an empty data line", Script({"FILE X", "\"", "\"x\""})},
      {"empty lines inside a data block", Script({"WINOPEN 0 0 7", "\"a\"", "", "\"b\""})},
      {"conditional jump never needing its label after a CALL",
       Script({"CALL sub", "END", ":sub", "JUMP.YES done", "RETURN", ":done", "RETURN"})},
      {"nested calls", Script({"CALL a", "END", ":a", "CALL b", "RETURN", ":b", "RETURN"})},
      {"a jump out of a called part keeps the call",
       Script({"CALL a", "END", ":a", "JUMP b", ":b", "RETURN"})},
      {"placeholder width counts as empty",
       Script({"WINOPEN 0 0 7", "\"" + std::string(70, 'x') + "~A~B~C\""})},
      {"update that fits the frame", Script({"WINOPEN 0 0 7", "\"four\"", "WINUPDATE +2 +0 7",
                                             "\"12345\"", "WINUPDATE +0 +0 7", "\"12345678\""})},
      {"update after a label knows no window",
       Script({"WINOPEN 0 0 7", "\"four\"", ":again", "WINUPDATE +2 +1 7", "\"far too wide\""})},
      {"CP437 box drawing that forms UTF-8", Script({"WINOPEN 0 0 7", "\"\xC4\xBF\xDA\xC4\""})},
      {"arguments in any letter case",
       Script({"video vga", "cpu 286", "drive d", "shadow On", "language german", "BORDER 2",
               "FILE.DATE X 01-31-1994"})},
      {"INPUT filling the text area",
       Script({"WINOPEN 0 0 7", "\"12345\"", "\"\"", "INPUT A 5 +2 +2 7"})},
      {"coordinates wrap at 16 bits",
       Script({"WINOPEN 0 0 7", "\"four\"", "WINUPDATE +65538 +1 7", "\"x\""})},
      {"ten arguments", Script({"BEEP", "DRIVE C 1 1 1 1 1 1 1", "PATH \\X 1 1 1 1 1 1 1"})},
      {"RETURN never reached", Script({"END", "RETURN"})},
      // Falling into the called part after the RETURN is a fault only on some paths.
      {"RETURN reached with and without a CALL", Script({"CALL sub", ":sub", "RETURN"})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::vector<ScriptProblem> problems =
        CheckScriptText("A:\\INSTALL.FIL", bytes, "A:\\", nullptr);
    // Nothing is indexed here, so a failure need not stop the loop and the remaining cases still
    // run.
    EXPECT_TRUE(problems.empty()) << Describe(problems);
  }
}

TEST(ScriptCheck, FollowsScriptsChainedByAFixedName) {
  // A map from full path to bytes takes the place of the drive. The first script leads to
  // SECOND.FIL through ~0, and that one leads to THIRD.FIL, whose unknown command shows that the
  // chain was followed two steps deep.
  std::map<std::string, std::string> files = {
      {"A:\\INSTALL.FIL",
       Script({"JUMP.NO other", "SCRIPT ~0\\SECOND.FIL", ":other", "SCRIPT MISSING.FIL",
               "SCRIPT ~1~2\\LATER.FIL", "SCRIPT C:\\GAME\\MORE.FIL"})},
      {"A:\\SECOND.FIL", Script({"SCRIPT A:\\INSTALL.FIL", "SCRIPT \\THIRD.FIL"})},
      {"A:\\THIRD.FIL", Script({"FROB"})},
  };
  std::vector<std::string> reads;
  // The return type has to be written out, because the two return statements have different types
  // and the compiler could not deduce a common one.
  auto read = [&](const std::string& path) -> std::optional<std::string> {
    reads.push_back(path);
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  std::vector<ScriptProblem> problems = CheckScripts("A:\\INSTALL.FIL", "A:\\", "A:\\", read);
  // The chain back to the first script is not followed again; a name built from what the
  // user chose is known only at run time, and another drive is filled only by the run.
  EXPECT_EQ(Describe(problems),
            "A:\\INSTALL.FIL:4: script MISSING.FIL does not exist\n"
            "A:\\THIRD.FIL:1: unknown command FROB\n");
}

TEST(ScriptCheck, SplitsLinesAsTheLoaderReadsThem) {
  // A CR ends a line and takes a directly following LF with it, while an LF elsewhere stays in the
  // text. So "a\r\r\n" gives "a" and then an empty line, but a line end at the very end opens no
  // further line. Ctrl-Z is kept, since removing it is a separate step after the split.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\nb\r\n", {"a\nb"}},
      {"a\r\n\x1A", {"a", "\x1A"}},
  };
  for (const auto& [bytes, lines] : cases) {
    // Compares the whole list, so an extra empty line at the end fails as surely as a wrong text.
    EXPECT_EQ(SplitScriptLines(bytes), lines) << bytes;
  }
}

}  // namespace
}  // namespace engine
