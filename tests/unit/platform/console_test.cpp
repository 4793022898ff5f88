// The automation interface: key scripts, the headless keyboard and clock, the snapshot format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/headless.h"
#include "platform/key_script.h"
#include "platform/snapshot.h"
#include "unit/common/temp_dir.h"

namespace platform {
namespace {

// Characters become their CP437 code, so the two UTF-8 bytes of u umlaut give the single key 0x81.
// Keys without a character are negative: UP is -72 and F10 is -68, nine below F1. Names ignore
// case, a # drops the rest of its line even if quotes follow, and an empty string adds no key.
TEST(KeyScript, TokensBecomeKeyCodes) {
  KeyScript script = ParseKeyScript(
      "enter ESC BackSpace TAB SPACE UP DOWN LEFT RIGHT HOME END PGUP PGDN INS DEL\n"
      "F1 F10 # a comment \"not a string\"\n"
      "\"aB\\\"\\\\\" \"\xC3\xBC\" 0x41 0xff CTRL-C ctrl-break \"\"");
  ASSERT_EQ(script.error, "");
  const std::vector<int16_t> expected = {
      13,  27,  8,   9,   32,  -72, -80, -75,  -77,  -71,  -79,  -73,       -81,
      -82, -83, -59, -68, 'a', 'B', '"', '\\', 0x81, 0x41, 0xFF, kCtrlCKey, kCtrlBreakKey};
  EXPECT_EQ(script.keys, expected);

  // A byte-order mark that an editor put at the start is no key.
  EXPECT_EQ(ParseKeyScript("\xEF\xBB\xBF"
                           "ENTER")
                .keys,
            std::vector<int16_t>{13});
}

// An insertion travels in the same list as the keys, as a code counted down from
// kInsertDisketteBase, so the reader of the list must ask InsertedDisketteNumber before it takes a
// code for a key. Zero means it is a key.
TEST(KeyScript, InsertTokensCarryTheDisketteNumber) {
  KeyScript script = ParseKeyScript("ENTER insert:2 INSERT:99 INSERT:1 ctrl-f4");
  ASSERT_EQ(script.error, "");
  ASSERT_EQ(script.keys.size(), 5u);
  EXPECT_EQ(script.keys[4], key::kCtrlF4);
  EXPECT_EQ(InsertedDisketteNumber(script.keys[0]), 0) << "a key is no insertion";
  EXPECT_EQ(InsertedDisketteNumber(script.keys[1]), 2);
  EXPECT_EQ(InsertedDisketteNumber(script.keys[2]), 99);
  EXPECT_EQ(InsertedDisketteNumber(script.keys[3]), 1);
  // Negative codes are common among real keys, so a test for the sign alone would take DEL or
  // CTRL-F4 for a diskette.
  for (int16_t code : {key::kDel, key::kCtrlF4, int16_t{-255}, int16_t{255}}) {
    EXPECT_EQ(InsertedDisketteNumber(code), 0) << code;
  }
}

// Positions are line:column, both counted from 1. In the first case F11 follows a line feed and
// two spaces, which makes it 2:3.
TEST(KeyScript, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  // The column counts characters, not bytes: after ENTER, a space and a quoted pair of umlauts,
  // the open quote is the 12th character, though it is the 14th byte.
  const std::vector<Case> cases = {
      {"ENTER\n  F11", "2:3: unknown key 'F11'"},
      {"\"abc", "1:1: the string has no closing quote"},
      {"\"ab\nc\"", "1:1: the string has no closing quote"},
      {"ENTER \"a\\n\"", "1:9: only"},
      {"\"\xE2\x82\xAC\"", "1:2: this character has no key"},  // the euro sign
      {"\xFF", "1:1: the key script is not valid UTF-8"},
      // Overlong forms, surrogates and values past U+10FFFF spell no character.
      {"\"\xC1\x81\"", "1:2: the key script is not valid UTF-8"},
      {"\"\xE0\x81\x81\"", "1:2: the key script is not valid UTF-8"},
      {"\"\xED\xA0\x80\"", "1:2: the key script is not valid UTF-8"},
      {"\"\xF4\x90\x80\x80\"", "1:2: the key script is not valid UTF-8"},
      {"0x00", "1:1: 0x00 is no key"},
      {"0x1G", "1:1: unknown key"},
      {"0x123", "1:1: unknown key"},
      {"ENTER INSERT:0", "1:7: INSERT: takes a diskette number from 1 to 99"},
      {"INSERT:100", "1:1: INSERT: takes a diskette number"},
      {"INSERT:", "1:1: INSERT: takes a diskette number"},
      {"INSERT:2A", "1:1: INSERT: takes a diskette number"},
      {"INSERT:-1", "1:1: INSERT: takes a diskette number"},
      // Refused by its length, before any arithmetic (a signed overflow under UBSan before).
      {"INSERT:99999999999999999999999", "1:1: INSERT: takes a diskette number from 1 to 99"},
      {"INSERT:001", "1:1: INSERT: takes a diskette number"},
      {"\"a\"ENTER", "1:1: a token must be followed by white space"},
      {"\xC3\xBC\xC3\xBC X", "1:1: unknown key"},
      {"ENTER \"\xC3\xBC\xC3\xBC\" \"", "1:12: the string"},  // columns count characters
      // The message goes to a terminal or a CI log: control bytes are shown, never sent, and
      // a runaway token is cut short.
      {"EN\x1B[31mTER\x01", "1:1: unknown key 'EN\\x1B[31mTER\\x01'"},
      {std::string(1, '\0'), "1:1: unknown key '\\x00'"},
      {std::string(5000, 'Q'), "1:1: unknown key '" + std::string(40, 'Q') + "...'"},
      // A bare word is most often text meant to be typed: the message shows how to write it.
      {"y", "1:1: unknown key 'y' (a typed character is written \"y\")"},
      {"\xC3\xBC", "1:1: unknown key '\xC3\xBC' (a typed character is written \"\xC3\xBC\")"},
      {"C:\\GAMES", "1:1: unknown key 'C:\\GAMES' (typed text is written \"C:\\\\GAMES\")"},
      {"say\"hi\"", "1:1: unknown key 'say\"hi\"' (typed text is written \"say\\\"hi\\\"\")"},
      {"0x00", "1:1: 0x00 is no key (it stands for no key waiting)"},
  };
  for (const Case& c : cases) {
    KeyScript script = ParseKeyScript(c.text);
    // Comparing just the beginning lets a case stop where the rest of the wording does not matter;
    // the full message is printed on failure.
    EXPECT_EQ(script.error.substr(0, c.error_start.size()), c.error_start) << script.error;
    // One bad token discards the whole script. The ENTER before a faulty F11 is not handed out
    // either, so a run cannot start on half a script.
    EXPECT_TRUE(script.keys.empty());
  }
}

// FormatKeys gathers neighbouring characters into one quoted string, escapes quotes and
// backslashes, and writes codes such as 0x01 or 0x7F in hex. What it writes must parse back to the
// identical codes, which makes a saved session replayable.
TEST(KeyScript, SavedKeysReadBackAsTheSameCodes) {
  struct Case {
    std::vector<int16_t> keys;
    std::string text;
  } cases[] = {
      {{'a', 'b', ' ', 'c', key::kEnter}, "\"ab c\" ENTER"},
      {{' '}, "\" \""},
      {{'"', '\\', key::kEsc, 0x81, 0xDB}, "\"\\\"\\\\\" ESC \"\xC3\xBC\xE2\x96\x88\""},
      {{key::kF1 - 9, key::kUp, key::kBackspace, key::kTab, key::kDel, key::kCtrlF4},
       "F10 UP BACKSPACE TAB DEL CTRL-F4"},
      {{0x01, 0x7F, 0xFF, kCtrlCKey}, "0x01 0x7F 0xFF CTRL-C"},
      {{static_cast<int16_t>(kInsertDisketteBase - 2), 'y'}, "INSERT:2 \"y\""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that FormatKeys sets the count itself, even when no key is left out.
    int unwritten = -1;
    const std::string text = FormatKeys(c.keys, unwritten);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(unwritten, 0);
    KeyScript read = ParseKeyScript(text);
    EXPECT_EQ(read.error, "") << text;
    EXPECT_EQ(read.keys, c.keys) << text;
  }
  // A key no token stands for is left out, and said so in a comment.
  int unwritten = 0;
  // The unnamed key stands between two good ones, so leaving it out must not disturb the keys
  // around it.
  const std::string text = FormatKeys({'a', -30, key::kEnter}, unwritten);
  EXPECT_EQ(unwritten, 1);
  EXPECT_EQ(text, "\"a\" ENTER # keys with no name left out: -30");
  // The note about left-out keys starts with #, so the parser skips it and the text remains a
  // valid script of the two other keys.
  EXPECT_EQ(ParseKeyScript(text).keys, (std::vector<int16_t>{'a', key::kEnter}));
}

// Scripted break keys are taken from the list but not returned. The first read uses up Ctrl-C and
// x, leaving two; the second swallows both remaining breaks, finds no keyboard behind the script
// and throws.
TEST(Headless, KeyboardSwallowsBreaksAndRunsDry) {
  ScriptedKeyboard keyboard({kCtrlCKey, 'x', kCtrlBreakKey, kCtrlCKey});
  EXPECT_EQ(keyboard.Unused(), 4u);
  EXPECT_EQ(keyboard.ReadKey(), 'x');
  EXPECT_EQ(keyboard.Unused(), 2u);
  EXPECT_THROW(keyboard.ReadKey(), KeysExhausted);
}

// Breaks are treated differently by source. The second read skips the scripted Ctrl-C and turns to
// the real keyboard, where a typed Ctrl-C is answered with 0 instead of waiting for another key.
TEST(Headless, ScriptedKeysComeBeforeTheRealKeyboard) {
  class Typed : public Keyboard {
   public:
    int16_t ReadKey() override { return next_++ == 0 ? kCtrlCKey : 'r'; }

   private:
    int next_ = 0;
  };
  ScriptedKeyboard keyboard({'s', kCtrlCKey}, std::make_unique<Typed>());
  EXPECT_EQ(keyboard.ReadKey(), 's');
  EXPECT_EQ(keyboard.ReadKey(), 0);  // Ctrl-C typed on the real keyboard: as if no key
  EXPECT_EQ(keyboard.ReadKey(), 'r');
}

// Time moves by being read, so a run does not depend on the host's clock. It starts at noon, 12 *
// 3600 * 100 = 4320000 hundredths, and the readings go on by 5, 6 and 5.
TEST(Headless, ClockTicksFiveAndSixHundredths) {
  VirtualClock clock;
  EXPECT_EQ(clock.Hundredths(), 4320000);
  EXPECT_EQ(clock.Hundredths(), 4320005);
  EXPECT_EQ(clock.Hundredths(), 4320011);
  EXPECT_EQ(clock.Hundredths(), 4320016);
}

// A snapshot is 25 lines of text, 25 lines of attributes and one cursor line, 51 in all.
TEST(Snapshot, TextAttributesAndCursor) {
  TextScreen screen;
  // Cells are pairs of bytes, the character first and its attribute after it.
  for (int i = 0; i < kScreenCells; ++i) {
    screen.cells[i * 2] = ' ';
    screen.cells[i * 2 + 1] = 0x07;
  }
  // Offset takes column and row counted from 1 and gives the place of the character; adding 1
  // reaches the attribute.
  screen.cells[TextScreen::Offset(1, 1)] = 0xC9;  // ╔
  screen.cells[TextScreen::Offset(2, 1)] = 'A';
  screen.cells[TextScreen::Offset(80, 25)] = 0;   // code 0 shows as a blank
  screen.cells[TextScreen::Offset(3, 1)] = 0x01;  // a picture, not a control
  screen.cells[TextScreen::Offset(80, 25) + 1] = 0x1F;
  screen.cursor_column = 5;
  screen.cursor_row = 7;
  screen.cursor_start = 0x26;

  std::istringstream lines(FormatSnapshot(screen));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows[0],
            "\xE2\x95\x94"
            "A\xE2\x98\xBA" +
                std::string(77, ' '));
  EXPECT_EQ(rows[24], std::string(80, ' '));
  // Each attribute takes two hex digits, so 80 columns give 160. The last four digits of the last
  // row are columns 79 and 80: 07, then 1F.
  EXPECT_EQ(rows[25].size(), 160u);
  EXPECT_EQ(rows[25].substr(0, 4), "0707");
  EXPECT_EQ(rows[49].substr(156), "071F");
  EXPECT_EQ(rows[50], "cursor 5 7 hidden");
  screen.cursor_start = 0x06;
  EXPECT_NE(FormatSnapshot(screen).find("cursor 5 7 shown\n"), std::string::npos);
  // A cursor off the grid cannot be seen, as on the terminal.
  const std::vector<std::pair<int, int>> off_grid = {{-32768, -32768}, {0, 0}, {81, 1},
                                                     {1, 26},          {0, 7}, {5, 0}};
  // The start line still says shown, so the word hidden here comes from the position alone.
  for (auto [column, row] : off_grid) {
    screen.cursor_column = column;
    screen.cursor_row = row;
    std::string expected =
        "cursor " + std::to_string(column) + " " + std::to_string(row) + " hidden\n";
    EXPECT_NE(FormatSnapshot(screen).find(expected), std::string::npos) << expected;
  }
  screen.cursor_column = 80;
  screen.cursor_row = 25;
  EXPECT_NE(FormatSnapshot(screen).find("cursor 80 25 shown\n"), std::string::npos);
}

// Clearing depends on the marker file. With it, old numbered snapshots go as the recorder is
// constructed; a file that does not look like a snapshot, such as notes.txt, stays in both cases.
TEST(Snapshot, RecorderNumbersFilesAndClearsAnEarlierRun) {
  namespace fs = std::filesystem;
  test_common::TempDir temp;
  const fs::path dir = temp.path();
  std::ofstream(dir / "0007.txt") << "old";
  std::ofstream(dir / "10000.txt") << "old";  // the numbers go on past 9999
  std::ofstream(dir / "notes.txt") << "mine";
  {
    // Without filrun's mark the folder is the user's: their 0007.txt stays.
    SnapshotRecorder unmarked(dir.string());
    EXPECT_TRUE(fs::exists(dir / "0007.txt"));
  }
  std::ofstream(dir / kRecordMarker) << "";
  {
    SnapshotRecorder recorder(dir.string());
    TextScreen screen;
    // The two key waits become 0001 and 0002. The final screen takes the next number and is also
    // written as final.txt.
    recorder.KeyWait(screen);
    recorder.KeyWait(screen);
    recorder.Final(screen);
    recorder.StandardOutput("out");
    EXPECT_EQ(recorder.error(), "");
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // A directory iterator gives entries in no set order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".filrun-record", "0001.txt", "0002.txt", "0003.txt",
                                             "final.txt", "notes.txt", "stdout.txt"}));
}

TEST(Snapshot, EveryChangeTakesOnlyScreensThatDiffer) {
  namespace fs = std::filesystem;
  // The process number keeps test programs running at the same time out of each other's folder; a
  // leftover with the same number is removed first.
  fs::path dir = fs::temp_directory_path() / ("filrun-change-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The mark must be there before a recorder is made, or the second recorder below would leave the
  // earlier snapshots in place.
  std::ofstream(dir / kRecordMarker) << "";
  auto count = [&] {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      files += entry.path().extension() == ".txt";
    return files;
  };
  SnapshotRecorder recorder(dir.string());
  TextScreen screen;
  // Off: only key waits.
  screen.cells[0] = 'x';
  // The test plays the part of the screen code, which raises generation when it writes. The
  // recorder may use it to see that something was written.
  ++screen.generation;
  recorder.BeforeCommand(screen);
  EXPECT_EQ(count(), 0);

  recorder.RecordEveryChange(true);
  // The steps build on each other and files_after is a running total. The first step changes
  // nothing, yet gives a file, because the x put on the screen while recording was off has not
  // been taken.
  struct Step {
    const char* what;
    void (*change)(TextScreen&);
    int files_after;
  } steps[] = {
      {"a change", [](TextScreen&) {}, 1},
      {"nothing new", [](TextScreen&) {}, 1},
      {"the same bytes written again", [](TextScreen& s) { ++s.generation; }, 1},
      {"the cursor's shape only", [](TextScreen& s) { s.cursor_end = 5, ++s.generation; }, 1},
      {"the cursor hidden", [](TextScreen& s) { s.cursor_start |= 0x20, ++s.generation; }, 2},
      {"a moved hidden cursor", [](TextScreen& s) { s.cursor_row = 9, ++s.generation; }, 2},
      {"the cursor shown", [](TextScreen& s) { s.cursor_start = 6, ++s.generation; }, 3},
      {"a moved cursor", [](TextScreen& s) { s.cursor_column = 9, ++s.generation; }, 4},
      {"a colour", [](TextScreen& s) { s.cells[1] = 0x1F, ++s.generation; }, 5},
  };
  for (const Step& step : steps) {
    step.change(screen);
    // A raised generation is not enough for a file: the screen must look different. The cursor's
    // shape does not count, nor does its position while it is hidden.
    recorder.BeforeCommand(screen);
    EXPECT_EQ(count(), step.files_after) << step.what;
  }
  // A key wait is taken whatever it shows; the next command then finds nothing new.
  recorder.KeyWait(screen);
  recorder.BeforeCommand(screen);
  EXPECT_EQ(count(), 6);
  EXPECT_EQ(recorder.error(), "");

  // Nothing written on the screen yet: no snapshot, however the cursor is set.
  SnapshotRecorder fresh(dir.string());
  // Constructing this recorder cleared the six earlier files, so the zero expected below means
  // that the folder was emptied and that nothing new was added.
  fresh.RecordEveryChange(true);
  TextScreen blank;
  blank.cursor_start = 0x20;
  ++blank.generation;
  fresh.BeforeCommand(blank);
  EXPECT_EQ(count(), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
