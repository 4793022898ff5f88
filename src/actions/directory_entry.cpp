// PATH settles the TargetPath (relative to the TargetDrive's root, empty or ending in "\") and
// creates every missing level: silently with one argument (FailFlag), or in a one-line dialog
// that closes only once the directory exists. A drive that is not fixed proposes its root.
#include <string>

#include "actions/commands.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "engine/languages.h"
#include "platform/console.h"
#include "ui/command_args.h"
#include "ui/dialogs.h"
#include "ui/input.h"
#include "ui/screen.h"
#include "ui/windows.h"

namespace actions {

namespace {

constexpr int kFieldWidth = 24;
constexpr uint8_t kPlainFilesOnlyMask = 0;

constexpr engine::LocalizedText kTitleStart = {
    "Install to drive ",     "Installation sur le disque ", "Installieren auf Laufwerk ",
    "Instale el disquette ", "Install\x82r p\x86 drev ",    "Installeren op schijf ",
};
constexpr engine::LocalizedText kTitleEnd = {
    " in directory",     " r\x82pertoire", " in Verzeichnis",
    " en el directorio", " i katalog",     " in directory",
};
constexpr engine::LocalizedText kNameRequest = {
    "Please enter the directory name.",
    "Veuillez entrer le nom du r\x82pertoire.",
    "Bitte Verzeichnis eingeben.",
    "Por favor entre el nombre del directorio.",
    "Indtast katalognavn.",
    "Tik de naam van de directory in.",
};
constexpr engine::LocalizedText kCannotCreate = {
    "The directory cannot be created.",
    "Le r\x82pertoire ne peut pas \x88tre cr\x82\x82.",
    "Das Verzeichnis kann nicht erstellt werden.",
    "El directorio no se puede crear.",
    "Kataloget kan ikke oprettes.",
    "De directory kan niet aangemaakt worden.",
};

void Normalise(std::string& path) {
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  if (!path.empty() && path.back() != '\\') path += '\\';
}

// Makes each level of the normalised path that a search reports as "path not found"; any other
// answer means the level is there. A plain file in the way reads as "path not found" too, and
// its MakeDir is then refused. True when a level could not be made or the drive not be read.
bool CreateLevels(State& state, const std::string& path) {
  const std::string root = state.TargetDrive + ":\\";
  for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', end + 1)) {
    platform::DosFindRecord record;
    engine::ClearLastError(state);
    const int answer = engine::FindFirst(state, root + path.substr(0, end + 1) + "*.*",
                                         kPlainFilesOnlyMask, record);
    if (engine::ErrorCode(state) != 0) return true;
    if (answer == platform::dos_error::kPathNotFound) {
      const std::string level = root + path.substr(0, end);
      engine::MakeDir(state, level);
      if (engine::ErrorCode(state) != 0) {
        state.pc->Log("mkdir " + level + " failed: " + engine::DosErrorName(state.LastError));
        return true;
      }
    }
  }
  return false;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

void ShowMessage(State& state, std::string_view text) {
  if (state.BeepFlag) ui::RingBell(state);
  int16_t column = state.message.column;
  int16_t row = state.message.row;
  ui::MessageBox(state, text, column, row, state.message.colour);
}

std::string RunDialog(State& state, const std::string& proposal, bool allow_empty, bool fixed) {
  int16_t column = engine::ParseCoordinate(state.ArgList[1], ui::InnermostColumn(state));
  int16_t row = engine::ParseCoordinate(state.ArgList[2], ui::InnermostRow(state));
  const int colour = ui::ReadColour(state, state.ArgList[3], ui::kMonochromeBright);
  const int field_colour = ui::ReadColour(state, state.ArgList[4], ui::kMonochromeReverse);
  std::string title;
  if (state.PromptFlag) {
    title = std::string(Select(kTitleStart, state.LanguageId)) + state.TargetDrive + ":" +
            std::string(Select(kTitleEnd, state.LanguageId));
  }
  const int title_length = static_cast<int>(title.size());

  ui::OpenWindow(state, column, row, title_length + 26, 3, colour);
  ui::PrintAt(state, title, column + 2, row + 2, colour);
  const int field_column = column + title_length + 3;
  // A proposal longer than the field is cut to it, so that the field shows all of the text the
  // user edits and nothing runs over the frame.
  std::string text = proposal.substr(0, kFieldWidth);
  ui::PrintAt(state, text + std::string(kFieldWidth - text.size(), ' '), field_column, row + 2,
              field_colour);

  state.message.column = engine::ParseCoordinate(state.ArgList[5], ui::InnermostColumn(state));
  state.message.row = engine::ParseCoordinate(state.ArgList[6], ui::InnermostRow(state));
  state.message.colour =
      static_cast<int16_t>(ui::ReadColour(state, state.ArgList[7], ui::kMonochromeBright));

  std::string path;
  for (;;) {
    if (ui::EditLine(state, field_column, row + 2, kFieldWidth, field_colour, text) ==
        platform::key::kEsc) {
      int16_t box_column = state.message.column;
      int16_t box_row = state.message.row;
      ui::QuitDialog(state, box_column, box_row, state.message.colour);
      continue;
    }
    path = Trimmed(text);
    Normalise(path);
    if (!allow_empty && fixed && path.empty()) {
      ShowMessage(state, Select(kNameRequest, state.LanguageId));
      continue;
    }
    if (CreateLevels(state, path)) {
      ShowMessage(state, Select(kCannotCreate, state.LanguageId));
      continue;
    }
    break;
  }
  ui::CloseWindow(state);
  return path;
}

}  // namespace

void HandlePath(State& state) {
  if (state.ArgCount != 1 && state.ArgCount != 8)
    engine::FatalOnLine(state, "Syntax error on line ");
  std::string argument = engine::FoldUpper(state.ArgList[0]);
  bool allow_empty = false;
  for (size_t pos = argument.find(';'); pos != std::string::npos; pos = argument.find(';')) {
    argument.erase(pos, 1);
    allow_empty = true;
  }
  const bool fixed = engine::IsFixedDisk(state, state.TargetDrive[0] - 64) == 1;
  std::string path = fixed ? argument : "\\";

  if (state.ArgCount == 8) {
    state.TargetPath = RunDialog(state, path, allow_empty, fixed);
    return;
  }
  Normalise(path);
  state.FailFlag = CreateLevels(state, path) ? 1 : 0;
  state.TargetPath = path;
}

}  // namespace actions
