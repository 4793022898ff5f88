// DRIVE settles the TargetDrive: silently with one argument (FailFlag), or in a dialog that
// shows one letter, steps or types it, and closes only on a drive that passes the drive test.
#include <string>

#include "actions/commands.h"
#include "actions/disk_space.h"
#include "engine/core.h"
#include "engine/languages.h"
#include "platform/console.h"
#include "ui/command_args.h"
#include "ui/dialogs.h"
#include "ui/screen.h"
#include "ui/windows.h"

namespace actions {

namespace {

constexpr engine::LocalizedText kTitle = {
    "Install to drive",     "Installation sur le disque", "Installieren auf Laufwerk",
    "Instale el disquette", "Install\x82r p\x86 drev",    "Installeren op schijf",
};

// First piece, whether the colon follows the letter, last piece.
struct DriveMessage {
  std::string_view first;
  bool colon;
  std::string_view last;
};

// Indexed by language in the order English, French, German, Spanish, Danish, Dutch, like the other
// texts here. French alone leaves out the colon.
constexpr DriveMessage kNotReady[6] = {
    {"Drive ", true, " is not ready."},        {"Le disque ", false, " n'est pas pr\x88t."},
    {"Laufwerk ", true, " ist nicht bereit."}, {"El disquette ", true, " no esta listo."},
    {"Diskettedrev ", true, " er ikke klar."}, {"Schijf ", true, "is niet beschikbaar."},
};

constexpr DriveMessage kNotValid[6] = {
    {"Drive ", true, " is not a valid drive."},
    {"Disque ", false, " unit\x82 non valide."},
    {"Laufwerk ", true, " ist ung\x81ltig."},
    {"El disquette ", true, " no es un disquette v\xA0lido."},
    {"Drev ", true, " er ikke et gyldigt drev."},
    {"Schijf ", true, " is ongeldig."},
};

// The tables have six entries, so an id outside 0 to 5 must become 0, English, before it is used
// as an index.
int16_t Language(const State& state) {
  return state.LanguageId >= 0 && state.LanguageId <= 5 ? state.LanguageId : 0;
}

// Joins the pieces around the letter: German, kNotReady and 'D' give "Laufwerk D: ist nicht
// bereit." The parameter type fixes the table at six entries, so one of another length does not
// compile.
std::string DriveText(const State& state, const DriveMessage (&table)[6], char letter) {
  const DriveMessage& m = table[Language(state)];
  std::string text(m.first);
  text += letter;
  if (m.colon) text += ':';
  text += m.last;
  return text;
}

std::string SpaceText(const State& state, char letter) {
  const std::string x(1, letter);
  const std::string n = std::to_string(state.SpaceRequired);
  switch (Language(state)) {
    case engine::kFrench:
      // The literal is split after \x82 because a hex escape takes every hex digit that follows,
      // and the "ce" of the next letters would be read as part of it.
      return "Espace insuffisant sur le disque " + x + " (" + n +
             "K n\x82"
             "cessaire).";
    case engine::kGerman:
      return "Nicht gen\x81gend Platz auf Laufwerk " + x + ": (" + n + "K ben\x94tigt).";
    case engine::kSpanish:
      return "No hay suficiente espacio en el disquette (requiere " + n + "K).";
    case engine::kDanish:
      return "Ikke nok ledig plads p\x86 drev " + x + ": (Der skal bruges " + n + "K).";
    case engine::kDutch:
      return "Er is niet genoeg ruimte op schijf " + x + ": (Benodigd is " + n + "K).";
    default:
      return "Not enough space on drive " + x + ": (" + n + "K required).";
  }
}

// The default covers too little space. RunDialog leaves its loop on kAccepted, so that outcome
// does not get here.
std::string OutcomeText(const State& state, DriveTest outcome, char letter) {
  switch (outcome) {
    case DriveTest::kNotReady:
      return DriveText(state, kNotReady, letter);
    case DriveTest::kNotValid:
      return DriveText(state, kNotValid, letter);
    default:
      return SpaceText(state, letter);
  }
}

void RunDialog(State& state) {
  // Both coordinates are read before the window opens, so relative ones count from the window
  // around the dialog.
  int16_t column = engine::ParseCoordinate(state.ArgList[1], ui::InnermostColumn(state));
  int16_t row = engine::ParseCoordinate(state.ArgList[2], ui::InnermostRow(state));
  const int colour = ui::ReadColour(state, state.ArgList[3], ui::kMonochromeBright);
  const int field_colour = ui::ReadColour(state, state.ArgList[4], ui::kMonochromeReverse);
  const std::string_view title = state.PromptFlag ? Select(kTitle, state.LanguageId) : "";
  const int title_length = static_cast<int>(title.size());

  ui::OpenWindow(state, column, row, title_length + 4, 3, colour);
  ui::PrintAt(state, title, column + 2, row + 2, colour);
  // One blank separates title and letter: the English title has 16 characters and fills column + 2
  // to column + 17, so the letter stands at column + 19 and its colon right after it.
  const int field_column = column + title_length + 3;
  ui::PrintAt(state, state.TargetDrive + ":", field_column, row + 2, field_colour);

  // The dialog is the innermost window now: relative message positions count from it.
  state.message.column = engine::ParseCoordinate(state.ArgList[5], ui::InnermostColumn(state));
  state.message.row = engine::ParseCoordinate(state.ArgList[6], ui::InnermostRow(state));
  state.message.colour =
      static_cast<int16_t>(ui::ReadColour(state, state.ArgList[7], ui::kMonochromeBright));

  char letter = state.TargetDrive[0];
  // An accepted drive is the only way out of the loop. After a message, or when QuitDialog
  // returns, the same letter stays up for another try.
  for (;;) {
    const int16_t key = ui::WaitKey(state, field_column, row + 2);
    char shown = letter;
    if (key == platform::key::kEnter) {
      const DriveTest outcome = TestDrive(state, letter, state.SpaceRequired);
      if (outcome == DriveTest::kAccepted) break;
      if (state.BeepFlag) ui::RingBell(state);
      // The box gets copies, so the position kept in state.message stays the same for the next
      // one.
      int16_t box_column = state.message.column;
      int16_t box_row = state.message.row;
      ui::MessageBox(state, OutcomeText(state, outcome, letter), box_column, box_row,
                     state.message.colour);
    } else if (key == platform::key::kEsc) {
      int16_t box_column = state.message.column;
      int16_t box_row = state.message.row;
      ui::QuitDialog(state, box_column, box_row, state.message.colour);
    } else if (key == platform::key::kUp || key == platform::key::kLeft) {
      // Stepping wraps around, from A back to Z here and from Z on to A below.
      shown = letter == 'A' ? 'Z' : static_cast<char>(letter - 1);
    } else if (key == platform::key::kDown || key == platform::key::kRight || key == ' ') {
      shown = letter == 'Z' ? 'A' : static_cast<char>(letter + 1);
    } else if (key > 0 && key <= 255) {
      // The range check above makes the cast lossless. Folding lets "d" choose D; a character that
      // is no letter leaves the choice as it was.
      const std::string typed = engine::FoldUpper(std::string(1, static_cast<char>(key)));
      if (typed[0] >= 'A' && typed[0] <= 'Z') shown = typed[0];
    }
    if (shown != letter) {
      letter = shown;
      // TargetDrive follows every change at once, so it already holds the accepted letter when the
      // loop ends. Only the letter is printed again; the colon beside it stays.
      state.TargetDrive = std::string(1, letter);
      ui::PrintAt(state, state.TargetDrive, field_column, row + 2, field_colour);
    }
  }
  ui::CloseWindow(state);
}

}  // namespace

void HandleDrive(State& state) {
  if (state.ArgCount != 1 && state.ArgCount != 8)
    engine::FatalOnLine(state, "Syntax error on line ");
  const std::string letter = engine::FoldUpper(state.ArgList[0]);
  // Exactly one letter passes, so "C:" is refused. TestDrive relies on this range, as it subtracts
  // 64 to get the drive number: 'C' is 67 and gives 3.
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
    engine::FatalOnLine(state, "Invalid drive on line ");
  }
  state.TargetDrive = letter;
  if (state.ArgCount == 8) {
    RunDialog(state);
    return;
  }
  // TargetDrive keeps the requested letter even when the test fails, and FailFlag does not tell
  // which of the three reasons it was.
  state.FailFlag = TestDrive(state, letter[0], state.SpaceRequired) == DriveTest::kAccepted ? 0 : 1;
}

}  // namespace actions
