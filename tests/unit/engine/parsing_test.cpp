// The pure rules of a script line: tokens, numbers, coordinates, stored lines, placeholders,
// languages and the split of the installer's own path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/interpreter.h"
#include "engine/languages.h"
#include "engine/startup.h"
#include "engine/text_files.h"

using namespace std::string_literals;

namespace engine {
namespace {

// Checks the text rules of the engine with tables of inputs and expected results, calling the
// functions directly without running a script. Only the placeholder test needs a State with a
// virtual PC, since the replaced values come from there. Tokens, the helper for the tokenizer
// test, repeats NextToken on one Tokenizer, which carries the position, until an empty string
// marks the end of the line. An empty token therefore cannot occur within a line.
std::vector<std::string> Tokens(std::string_view line) {
  Tokenizer tokenizer{line, 0, ' '};
  std::vector<std::string> tokens;
  for (std::string t = NextToken(tokenizer); !t.empty(); t = NextToken(tokenizer)) {
    tokens.push_back(t);
  }
  return tokens;
}

// Runs of blanks count as one separator. A tab inside or after a word stays part of the token,
// while tabs standing alone yield no token. Quotes do not hold words together.
TEST(Tokenizer, SplitsAtBlanksOnly) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"\t\t", {}},
      {"COPY a B", {"COPY", "a", "B"}},
      {"A   B", {"A", "B"}},
      {"\t A", {"A"}},
      {"COPY\ta b", {"COPY\ta", "b"}},
      {"A\t B", {"A\t", "B"}},
      {"\"x y\"", {"\"x", "y\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.line), c.tokens) << "line '" << c.line << "'";
}

// Reading stops at the first character that does not fit, so "12AB" is 12 and "&H1G2" is 1;
// without any digit the result is 0. A leading plus is not accepted. Values wrap at 32 bits:
// 4294967297 is 2^32 + 1 and gives 1.
TEST(Numbers, ReadNumber) {
  struct Case {
    std::string text;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"  42", 42},      {"&H1F", 31}, {"&h1f", 31},      {"-7", -7},
      {"+7", 0},         {"12AB", 12}, {"", 0},           {"-", 0},
      {"&H", 0},         {"&", 0},     {"&HFFFF", 65535}, {"&HFFFFFFFF", -1},
      {"4294967297", 1}, {"368", 368}, {"  -0012", -12},  {"x5", 0},
      {"&H1G2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadNumber(c.text), c.value) << "'" << c.text << "'";
}

// A sign makes the number an offset from the second argument, and a sign alone is an offset of 0.
// Results wrap at 16 bits: 32767 + 1 becomes -32768, and 65537 becomes 1.
TEST(Numbers, ParseCoordinateIsRelativeWithSixteenBitArithmetic) {
  EXPECT_EQ(ParseCoordinate("+3", 10), 13);
  EXPECT_EQ(ParseCoordinate("-3", 10), 7);
  EXPECT_EQ(ParseCoordinate("3", 10), 3);
  EXPECT_EQ(ParseCoordinate("-2", 0), -2);
  EXPECT_EQ(ParseCoordinate("+1", 32767), -32768);
  EXPECT_EQ(ParseCoordinate("65537", 0), 1);
  EXPECT_EQ(ParseCoordinate("+", 5), 5);
}

TEST(StoredLines, CtrlZTrimAndComments) {
  struct Case {
    std::string raw;
    std::string stored;
  };
  // An apostrophe starts a comment unless it stands inside double quotes, and an unclosed quote
  // protects the rest of the line. Blanks and zero bytes are trimmed at both ends, tabs are not.
  // Only the first Ctrl-Z is removed. The split literals keep the hex escape from swallowing the
  // letter after it.
  const std::vector<Case> cases = {
      {"COPY A B 1 1 7 ' copy the file", "COPY A B 1 1 7"},
      {"\"ECHO it's done\"", "\"ECHO it's done\""},
      {"\"unclosed it's", "\"unclosed it's"},
      {"\"a\" 'b", "\"a\""},
      {"' only a comment", ""},
      {"    ", ""},
      {"  \0END\0  "s, "END"},
      {"\tEND\t", "\tEND\t"},
      {"EN\x1A"
       "D",
       "END"},
      {"A\x1A\x1A"
       "B",
       "A\x1A"
       "B"},
      {"\x1A", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanLine(RemoveCtrlZ(c.raw)), c.stored) << "'" << c.raw << "'";
  }
}

TEST(Placeholders, ReplacesEveryKindInOrder) {
  platform::VirtualPc pc;
  State state;
  state.pc = &pc;
  // The stored values end in a backslash that the replacement drops, so "~0\README.TXT" does not
  // get two. The drive "D" gains its colon, and the target path gains a leading backslash.
  state.ProgramDir = "A:\\";
  state.BootDrive = "C:\\";
  state.TargetDrive = "D";
  state.TargetPath = "APPS\\TOOLS\\";
  // The 26 variables answer to ~A through ~Z in either case, index 0 being ~A. One that was not
  // set is replaced by nothing.
  state.ScriptVariables[0] = "alpha";
  state.ScriptVariables[1] = "~1";
  state.ScriptVariables[25] = "~Z!";
  struct Case {
    std::string text;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"~0\\README.TXT", "A:\\README.TXT"},
      {"~1~2\\TOOL.EXE", "D:\\APPS\\TOOLS\\TOOL.EXE"},
      {"~3\\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT"},
      {"~a-~A", "alpha-alpha"},
      {"[~C]", "[]"},
      {"~4 ~~ ~", "~4 ~~ ~"},
      {"~B", "~1"},  // variables come after ~1: the inserted text stays
      {"~0~0", "A:A:"},
      {"~Z", "~Z!"},  // contains itself: replaced once, and the substitution ends
      {"~z~Z", "~Z!~Z!"},
      {"no tilde", "no tilde"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    SubstitutePlaceholders(state, text);
    EXPECT_EQ(text, c.result) << "'" << c.text << "'";
  }

  // An empty target path adds no backslash of its own, and a boot drive of "\", as
  // BootDriveFromComspec gives without a drive letter, becomes empty.
  state.TargetPath.clear();
  state.TargetDrive = "C";
  state.BootDrive = "\\";
  std::string text = "~1~2\\TOOL.EXE [~3]";
  SubstitutePlaceholders(state, text);
  EXPECT_EQ(text, "C:\\TOOL.EXE []");

  // A ProgramDir holding a later placeholder gets it replaced; holding its own, it ends.
  state.ProgramDir = "X:\\~1\\";
  // ~0 first becomes "X:\~1", and the later pass for ~1 then turns that into "X:\C:".
  text = "~0";
  SubstitutePlaceholders(state, text);
  EXPECT_EQ(text, "X:\\C:");
  state.ProgramDir = "~0~0\\";
  text = "~0";
  SubstitutePlaceholders(state, text);
  EXPECT_EQ(text, "~0~0");
}

TEST(Languages, NamesLettersAndTexts) {
  // Only the complete English name counts, in any case.
  EXPECT_EQ(LanguageFromName("german"), kGerman);
  EXPECT_EQ(LanguageFromName("German"), kGerman);
  EXPECT_EQ(LanguageFromName("DUTCH"), kDutch);
  EXPECT_EQ(LanguageFromName("DEUTSCH"), std::nullopt);
  EXPECT_EQ(LanguageFromName("GERMAN2"), std::nullopt);
  EXPECT_EQ(LanguageFromName(""), std::nullopt);

  // The index is the language id, in the same order as the texts of kText below; each string holds
  // both cases of the key.
  const std::vector<std::pair<std::string, std::string>> letters = {
      {"Yy", "Nn"}, {"Oo", "Nn"}, {"Jj", "Nn"}, {"Ss", "Nn"}, {"Jj", "Nn"}, {"Jj", "Nn"}};
  for (int16_t id = 0; id < 6; ++id) {
    EXPECT_EQ(YesNoKeys(id).yes, letters[id].first) << id;
    EXPECT_EQ(YesNoKeys(id).no, letters[id].second) << id;
  }

  constexpr LocalizedText kText{"en", "fr", "de", "es", "da", "nl"};
  const std::vector<std::string> expected = {"en", "fr", "de", "es", "da", "nl"};
  for (int16_t id = 0; id < 6; ++id) EXPECT_EQ(Select(kText, id), expected[id]);
}

TEST(Startup, OwnPathAndBootDrive) {
  struct Case {
    std::string own_path;
    std::string program_dir;
    std::string base_name;
  };
  // The directory keeps its closing backslash or colon. The base name ends at the first dot, so
  // SET.UP.EXE gives SET.
  const std::vector<Case> cases = {
      {"A:\\INST.EXE", "A:\\", "INST"},
      {"C:\\GAMES\\SET.UP.EXE", "C:\\GAMES\\", "SET"},
      {"B:INSTALL.EXE", "B:", "INSTALL"},
      {"INSTALL", "", "INSTALL"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    OwnPathParts parts = SplitOwnPath(c.own_path);
    EXPECT_EQ(parts.program_dir, c.program_dir) << c.own_path;
    EXPECT_EQ(parts.base_name, c.base_name) << c.own_path;
  }
  EXPECT_EQ(BootDriveFromComspec("C:\\COMMAND.COM"), "C:\\");
  EXPECT_EQ(BootDriveFromComspec("A:\\COMMAND.COM"), "A:\\");
  // Without a drive letter only the backslash is left.
  EXPECT_EQ(BootDriveFromComspec(""), "\\");
  EXPECT_EQ(BootDriveFromComspec("COMMAND.COM"), "\\");
}

TEST(CommandTable, FiftyKeywordsInLookupOrder) {
  // Numbering starts at 1, not 0. The probes are spread up to the last keyword, so a shift in the
  // numbering shows here.
  EXPECT_EQ(LookupCommand("BACKGROUND"), 1);
  EXPECT_EQ(LookupCommand("JUMP.FAIL"), 16);
  EXPECT_EQ(LookupCommand("SET.BUFFERS"), 32);
  EXPECT_EQ(LookupCommand("END"), 40);
  EXPECT_EQ(LookupCommand("FREE"), 50);
  EXPECT_EQ(LookupCommand("end"), std::nullopt);  // the caller folds
  EXPECT_EQ(LookupCommand(""), std::nullopt);
}

}  // namespace
}  // namespace engine
