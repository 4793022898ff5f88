// SPACE records the kilobytes the installation needs, FREE tests the TargetDrive for a figure,
// DISK asks for a numbered diskette. The drive test and the diskette prompt are shared with
// DRIVE and UNPACK.
#include "actions/disk_space.h"

#include <string>

#include "actions/commands.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "engine/languages.h"
#include "ui/command_args.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace actions {

namespace {

struct PromptPieces {
  std::string_view before;
  std::string_view after;
};

constexpr PromptPieces kInsertDisk[6] = {
    {"Please insert disk ", "."},      {"Veuillez introduire la disquette no ", "."},
    {"Bitte Diskette ", " einlegen."}, {"Por favor meta el disquette ", "."},
    {"Is\x91t diskette nr. ", "."},    {"Diskette ", " invoeren svp."},
};

std::string InsertDiskText(const State& state) {
  const int16_t id = state.LanguageId >= 0 && state.LanguageId <= 5 ? state.LanguageId : 0;
  const PromptPieces& pieces = kInsertDisk[id];
  return std::string(pieces.before) + std::to_string(state.DiskNumber) + std::string(pieces.after);
}

// Our stand-in for the user changing diskettes: the installer's drive gets diskette
// DiskNumber of its set, when the set has that many; otherwise whatever is in stays.
void InsertRequestedDiskette(State& state) {
  if (state.ProgramDir.size() < 2 || state.ProgramDir[1] != ':') return;
  const char letter = state.ProgramDir[0];
  platform::Dos& dos = state.pc->dos;
  const int index = state.DiskNumber - 1;
  if (index < 0 || index >= dos.DisketteCount(letter)) return;
  if (dos.InsertedDiskette(letter) != index) dos.InsertDiskette(letter, index);
}

bool CheckFilePresent(State& state) {
  platform::DosFindRecord record;
  engine::ClearLastError(state);
  const int answer = engine::FindFirst(state, state.ProgramDir + state.CheckFile,
                                       platform::kPlainFilesMask, record);
  return engine::ErrorCode(state) == 0 && answer == 0;
}

}  // namespace

DriveTest TestDrive(State& state, char letter, int32_t kilobytes) {
  uint32_t total_bytes = 0, free_bytes = 0;
  bool invalid = false;
  engine::ClearLastError(state);
  engine::DiskFreeSpace(state, letter - 64, total_bytes, free_bytes, invalid);
  if (engine::ErrorCode(state) != 0) return DriveTest::kNotReady;
  if (invalid) return DriveTest::kNotValid;
  // The 32-bit product of the original wraps above 2,097,151 KB and would pass such a figure.
  const int64_t required_bytes = static_cast<int64_t>(kilobytes) * 1024;
  if (required_bytes - static_cast<int64_t>(free_bytes) > 0) return DriveTest::kTooLittleSpace;
  return DriveTest::kAccepted;
}

void PromptForDisk(State& state) {
  const std::string text = InsertDiskText(state);
  const auto& told = state.pc->diskette_prompt;
  if (told) told(state.DiskNumber);
  for (;;) {
    if (state.BeepFlag) ui::RingBell(state);
    int16_t column = state.message.column;
    int16_t row = state.message.row;
    const int changed_by_hand = state.pc->diskettes_changed_by_hand;
    ui::MessageBox(state, text, column, row, state.message.colour);
    // The set may have grown while the prompt was up.
    if (told) told(state.DiskNumber);
    // A diskette the user put in while the prompt was up is the one to test.
    if (state.pc->diskettes_changed_by_hand == changed_by_hand) InsertRequestedDiskette(state);
    if (CheckFilePresent(state)) {
      if (told) told(0);
      return;
    }
  }
}

void HandleSpace(State& state) {
  state.SpaceRequired = engine::ReadNumber(state.ArgList[0]);
}

void HandleFree(State& state) {
  const int32_t kilobytes = engine::ReadNumber(state.ArgList[0]);
  const char letter = state.TargetDrive.empty() ? 'C' : state.TargetDrive[0];
  state.AnswerFlag = TestDrive(state, letter, kilobytes) == DriveTest::kAccepted ? 1 : 0;
}

void HandleDisk(State& state) {
  const auto number = static_cast<int16_t>(engine::ReadNumber(state.ArgList[0]));
  state.DiskNumber = number == 0 ? static_cast<int16_t>(state.DiskNumber + 1) : number;
  state.CheckFile = state.ArgList[1];
  state.message.column = engine::ParseCoordinate(state.ArgList[2], ui::InnermostColumn(state));
  state.message.row = engine::ParseCoordinate(state.ArgList[3], ui::InnermostRow(state));
  state.message.colour =
      static_cast<int16_t>(ui::ReadColour(state, state.ArgList[4], ui::kMonochromeBright));
  PromptForDisk(state);
}

}  // namespace actions
