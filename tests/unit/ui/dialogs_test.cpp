// WaitKey, MessageBox, QuitDialog and EditLine on a bare machine with listed keys.
#include <gtest/gtest.h>

#include <string>

#include "engine/core.h"
#include "fixture.h"
#include "platform/console.h"
#include "ui/commands.h"
#include "ui/dialogs.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace {

using platform::key::kEnter;
using platform::key::kEsc;
using ui_test::Machine;

TEST(WaitKey, CursorShowsOnlyWhileWaitingAndTheSnapshotComesFirst) {
  Machine m;
  // Hidden beforehand, so a cursor seen during the read was switched on by WaitKey.
  m.state.pc->screen.HideCursor();
  bool visible_at_read = false;
  int waits_at_read = -1;
  m.keyboard->on_read = [&] {
    visible_at_read = !m.pc.screen.CursorHidden();
    waits_at_read = m.recorder->key_waits;
  };
  // A zero stands for no key: WaitKey has to read on until -72 comes, and still count one wait.
  m.Keys({0, 0, -72});
  EXPECT_EQ(ui::WaitKey(m.state, 7, 9), -72);
  EXPECT_TRUE(visible_at_read);
  EXPECT_EQ(waits_at_read, 1);
  EXPECT_TRUE(m.pc.screen.CursorHidden());
  // The cursor is hidden again but stays where the key was awaited.
  EXPECT_EQ(m.pc.screen.cursor_column, 7);
  EXPECT_EQ(m.pc.screen.cursor_row, 9);
}

TEST(MessageBox, EmptyEnglishMessageIsCentredAndOnlyEnterClosesIt) {
  Machine m;
  m.state.TelescopeFlag = false;
  const auto before = m.pc.screen.cells;
  int cursor_column = 0, cursor_row = 0, depth = 0;
  std::string frame_top, press_line;
  // The box is gone once MessageBox returns, so its looks are taken while it waits for a key.
  m.keyboard->on_read = [&] {
    cursor_column = m.pc.screen.cursor_column;
    cursor_row = m.pc.screen.cursor_row;
    depth = m.state.WindowDepth;
    // One column more on each side than the frame from 20 to 59, to show that the frame does not
    // begin at 19.
    frame_top = m.Text(19, 10, 42);
    press_line = m.Text(22, 13, 36);
  };
  m.Keys({kEsc, ' ', -72, 'x', kEnter});
  // Zeros ask for a centred box, and the position found is written back to both variables.
  int16_t column = 0, row = 0;
  ui::MessageBox(m.state, "", column, row, 0x4F);
  EXPECT_EQ(column, 20);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(frame_top.substr(1, 40), "\xDA" + std::string(38, '\xC4') + "\xBF");  // 20..59
  EXPECT_NE(frame_top[0], '\xDA');
  EXPECT_EQ(press_line, "Press the [Enter] key to continue.  ");
  // The text begins two columns inside the frame, at 22, and is 34 long, so the cursor stands
  // right behind it at 56.
  EXPECT_EQ(cursor_column, 20 + 34 + 2);
  // Row 10 is the frame, 11 the empty message, 12 a blank line and 13 the press line.
  EXPECT_EQ(cursor_row, 13);
  EXPECT_EQ(depth, 1);
  // An empty list shows that the four keys before Enter were read and ignored; had one of them
  // closed the box, Enter would remain.
  EXPECT_TRUE(m.keyboard->keys.empty());
  EXPECT_EQ(m.state.WindowDepth, 0);
  EXPECT_EQ(m.pc.screen.cells, before);
}

TEST(MessageBox, WidthFollowsTheLongerOfMessageAndPressLine) {
  struct WidthCase {
    int16_t language;
    size_t message_length;
    int width;
  };
  const WidthCase cases[] = {
      {0, 50, 50},  // longer message
      {0, 10, 36},  // English line + 2
      {2, 0, 41},   // German line "[Enter]-Taste drücken, um fortzusetzen." + 2
      {1, 0, 37},  {3, 0, 39}, {4, 0, 32}, {5, 0, 36},  // one byte per accented letter
  };
  for (const WidthCase& c : cases) {
    Machine m;
    m.state.TelescopeFlag = false;
    m.state.LanguageId = c.language;
    int width = 0;
    // The stack is counted from 1: the first window opened at depth 0 gets record 1.
    m.keyboard->on_read = [&] { width = m.state.WindowStack[1].width; };
    m.Keys({kEnter});
    int16_t column = 3, row = 2;
    ui::MessageBox(m.state, std::string(c.message_length, 'M'), column, row, 0x1F);
    EXPECT_EQ(width, c.width) << c.message_length;
  }
}

TEST(MessageBox, OverlongMessageIsBrokenIntoLinesThatFit) {
  Machine m;
  m.state.TelescopeFlag = false;
  const auto before = m.pc.screen.cells;
  std::string message;
  for (int i = 0; i < 20; ++i) message += "word" + std::to_string(i) + " ";
  // The twenty words with their blanks make 130 characters and take two lines; the 90 x begin a
  // new line and, having no blank, are cut into two.
  message += std::string(90, 'x');  // no blank to break at
  int width = 0, height = 0;
  std::string first_line;
  m.keyboard->on_read = [&] {
    width = m.state.WindowStack[1].width;
    height = m.state.WindowStack[1].height;
    const engine::WindowRecord& box = m.state.WindowStack[1];
    // The centred box's place is not known beforehand, so it is read from the window record; the
    // text starts two columns and one row inside the frame.
    first_line = m.Text(box.column + 2, box.row + 1, 74);
  };
  m.Keys({kEnter});
  int16_t column = 0, row = 0;
  ui::MessageBox(m.state, message, column, row, 0x1F);
  EXPECT_LE(width, 74);
  EXPECT_EQ(height, 6);  // four message lines, a blank one, the press-Enter line
  EXPECT_EQ(first_line.substr(0, 12), "word0 word1 ");
  EXPECT_EQ(m.pc.screen.cells, before);
}

TEST(QuitDialog, AcceptsOnlyTheLettersOfTheLanguage) {
  struct AnswerCase {
    int16_t language;
    int16_t key;
    bool answers;  // the key ends the question
    bool quits;
  };
  const AnswerCase cases[] = {
      {0, 'Y', true, true},   {0, 'y', true, true},      {0, 'n', true, false},
      {0, 'J', false, false}, {0, kEnter, false, false}, {0, kEsc, false, false},
      {0, -72, false, false}, {1, 'O', true, true},      {1, 'o', true, true},
      {1, 'Y', false, false}, {1, 'N', true, false},     {2, 'j', true, true},
      {3, 'S', true, true},   {4, 'J', true, true},      {5, 'j', true, true},
  };
  for (const AnswerCase& c : cases) {
    Machine m;
    m.state.TelescopeFlag = false;
    m.state.LanguageId = c.language;
    // A single key is listed. If the dialog ignores it and asks again, the keyboard throws
    // KeysExhausted, which ends what would be an endless wait. "Yes" throws ProgramEnded, and "no"
    // simply returns.
    m.Keys({c.key});
    int16_t column = 0, row = 0;
    bool quit = false, exhausted = false;
    try {
      ui::QuitDialog(m.state, column, row, 0x1F);
    } catch (const engine::ProgramEnded&) {
      quit = true;
    } catch (const platform::KeysExhausted&) {
      exhausted = true;
    }
    EXPECT_EQ(exhausted, !c.answers) << c.language << " " << c.key;
    EXPECT_EQ(quit, c.quits) << c.language << " " << c.key;
  }
}

TEST(QuitDialog, NoRestoresTheScreenYesClearsItWithWindowsOpen) {
  Machine m;
  m.state.TelescopeFlag = false;
  // Pretends that three windows are open; both answers must leave this count alone.
  m.state.WindowDepth = 3;  // the script's windows stay open
  const auto before = m.pc.screen.cells;
  int cursor_column = 0, cursor_row = 0;
  std::string question_line;
  m.keyboard->on_read = [&] {
    cursor_column = m.pc.screen.cursor_column;
    cursor_row = m.pc.screen.cursor_row;
    question_line = m.Text(31, 12, 18);
  };
  m.Keys({'n'});
  int16_t column = 0, row = 0;
  ui::QuitDialog(m.state, column, row, 0x1F);
  // "Quit the program?" is 17 long: text area 18 x 3, centred.
  EXPECT_EQ(column, 41 - 24 / 2);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(cursor_column, column + 17 + 2);
  EXPECT_EQ(cursor_row, row + 2);
  EXPECT_EQ(question_line, "Quit the program? ");  // the middle text line
  EXPECT_EQ(m.pc.screen.cells, before);
  EXPECT_EQ(m.state.WindowDepth, 3);

  m.Keys({'Y'});
  // Stays -1 if the dialog returns without ending the program.
  int exit_code = -1;
  try {
    ui::QuitDialog(m.state, column, row, 0x1F);
  } catch (const engine::ProgramEnded& ended) {
    exit_code = ended.exit_code;
  }
  EXPECT_EQ(exit_code, engine::kExitQuit);  // filrun's exit status 5
  // Cells lie in pairs, the character first and its attribute second, so cell i is at i * 2 and i
  // * 2 + 1.
  for (int i = 0; i < platform::kScreenCells; ++i) {
    ASSERT_EQ(m.pc.screen.cells[i * 2], ' ');
    ASSERT_EQ(m.pc.screen.cells[i * 2 + 1], 0x07);
  }
  EXPECT_EQ(m.state.WindowDepth, 3);
}

TEST(EditLine, AppendsUpToTheMaximumAndBackspaceErases) {
  Machine m;
  // Paints the field first, so that colours and blanks around the typed text can be checked.
  ui::PrintAt(m.state, std::string(8, ' '), 10, 4, 0x70);
  std::string text;
  // Nine letters for a field of eight: the "i" must be refused, and Enter still ends the input.
  m.Keys({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', kEnter});
  EXPECT_EQ(ui::EditLine(m.state, 10, 4, 8, 0x70, text), kEnter);
  EXPECT_EQ(text, "abcdefgh");
  EXPECT_EQ(m.Text(10, 4, 9).substr(0, 8), "abcdefgh");

  int cursor_column = 0;
  m.keyboard->on_read = [&] { cursor_column = m.pc.screen.cursor_column; };
  // The second call goes on from the text of the first. Backspace takes the "h" away, and Esc
  // reports itself but does not bring the old text back.
  m.Keys({8, kEsc});
  EXPECT_EQ(ui::EditLine(m.state, 10, 4, 8, 0x70, text), kEsc);
  EXPECT_EQ(text, "abcdefg");
  EXPECT_EQ(m.Text(10, 4, 8), "abcdefg ");
  // The erased cell at 10 + 7 keeps the colour of the field.
  EXPECT_EQ(m.pc.screen.Attr(17, 4), 0x70);
  EXPECT_EQ(cursor_column, 17);  // right after the text at the Esc
}

TEST(EditLine, RefusesKeysOutsideThePrintableRange) {
  Machine m;
  std::string text;
  // Both ends of the range are tried: 31 is refused and the blank, 32, taken; "~" is refused and
  // "}" just below it taken. The two backspaces meet an empty text and must do no harm.
  m.Keys({'~', 0x84, 0x82, 127, 9, 31, -75, -59, 8, 8, '}', ' ', kEnter});
  EXPECT_EQ(ui::EditLine(m.state, 1, 1, 8, 0x07, text), kEnter);
  EXPECT_EQ(text, "} ");
}

TEST(EditLine, LongerStartingTextCanShrinkButNotGrow) {
  Machine m;
  std::string text = "ABCDEFGHIJ";
  // Ten letters in a field of eight: "x" is refused, three backspaces leave seven, "y" makes eight
  // and "z" is refused again.
  m.Keys({'x', 8, 8, 8, 'y', 'z', kEnter});
  ui::EditLine(m.state, 1, 1, 8, 0x07, text);
  EXPECT_EQ(text, "ABCDEFGy");
}

}  // namespace

// The field of INPUT must lie inside the text area of a window at 10, 5 with a 20 x 3 text
// area (columns 12..31, rows 6..8); otherwise INPUT leaves the variable and the keys alone.
TEST(Input, FieldMustLieInsideTheTextArea) {
  struct FieldCase {
    const char *length, *column, *row;
    bool edits;
  };
  // A field ends at column + length - 1: 20 at 12 ends at 31 and fits, 20 at 13 ends at 32 and
  // does not. Rows 5 and 9 are the frame above and below the text. A length of zero or less is
  // refused as well.
  const FieldCase cases[] = {
      {"20", "12", "6", true},  {"20", "11", "6", false}, {"20", "13", "6", false},
      {"19", "13", "8", true},  {"1", "31", "7", true},   {"1", "32", "7", false},
      {"8", "12", "5", false},  {"8", "12", "9", false},  {"0", "12", "6", false},
      {"33", "12", "6", false}, {"-1", "12", "6", false},
  };
  for (const FieldCase& c : cases) {
    Machine m;
    // Depth 1 makes record 1 the current window, against which INPUT checks the field.
    m.state.WindowDepth = 1;
    engine::WindowRecord& window = m.state.WindowStack[1];
    window.column = 10;
    window.row = 5;
    window.width = 20;
    window.height = 3;
    m.state.ScriptVariables[3] = "old";
    // The variable is named by its letter: "d" is the fourth and so has index 3. Numbers arrive as
    // text, the colour in hexadecimal.
    m.state.ArgList = {"d", c.length, c.column, c.row, "&H70"};
    m.state.ArgCount = 5;
    m.Keys({'x', kEnter});
    ui::HandleInput(m.state);
    // The result is "x" and not "oldx", so the edit starts with an empty field; a refused field
    // leaves "old" in place.
    EXPECT_EQ(m.state.ScriptVariables[3], c.edits ? "x" : "old")
        << c.length << " at " << c.column << "," << c.row;
  }
}
