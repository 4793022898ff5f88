// The output commands: BACKGROUND paints the whole screen, PRINT copies a text file to the
// first parallel printer, PAUSE waits on the time of day, BEEP rings or switches the bell of
// the message boxes, WAIT holds the script until Enter or Esc.
#include <algorithm>
#include <string>

#include "engine/core.h"
#include "engine/errors.h"
#include "engine/text_files.h"
#include "platform/console.h"
#include "platform/printer.h"
#include "ui/command_args.h"
#include "ui/commands.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace ui {

namespace {

constexpr int kPrintFile = 1;
constexpr int32_t kHundredthsPerDay = 24 * 60 * 60 * 100;

}  // namespace

void HandleBackground(State& state) {
  if (state.WindowDepth > 0) FatalOnLine(state, "Cannot display background on line ");
  const int colour = ReadColour(state, state.ArgList[0], kMonochromeReverse);
  PrintAt(state, std::string(platform::kScreenCells, ' '), 1, 1, colour);
}

// Each line goes to the printer followed by CR LF, as the DOS printer device receives it; the
// printer's status is asked before every line, so a printer that stops part-way keeps the
// lines it took and the rest is not sent.
void HandlePrint(State& state) {
  std::string name = state.ArgList[0];
  SubstitutePlaceholders(state, name);
  OpenTextFile(state, name, 'I', kPrintFile);
  if (ErrorCode(state) != 0) {
    state.FailFlag = 1;
    return;
  }
  platform::PrinterJob job(state.pc->printer);
  bool failed = false;
  std::string line, line_end;
  for (;;) {
    const engine::LineRead read = engine::NextLine(state, kPrintFile, line, line_end);
    if (read == engine::LineRead::kEnd) break;
    if (engine::StopRequested()) {  // the job ends here; the run ends at its next safe point
      failed = true;
      break;
    }
    if (read != engine::LineRead::kLine) {
      failed = true;
      break;
    }
    if (!job.Ready() || !job.Write(engine::RemoveCtrlZ(line) + "\r\n")) {
      failed = true;
      break;
    }
  }
  CloseTextFile(state, kPrintFile);
  if (!job.Finish()) failed = true;
  if (!failed) {
    state.pc->Log("print: done");
  } else {
    state.pc->Log(job.Failure().empty() ? "print: failed" : "print: failed: " + job.Failure());
  }
  state.FailFlag = failed ? 1 : 0;
}

// Waits until more than n hundredths have passed. The clock restarts at 0 at midnight, so the
// time is summed tick by tick and a backward step counts as the rest of the day.
void HandlePause(State& state) {
  const int32_t hundredths = engine::ReadNumber(state.ArgList[0]);
  if (hundredths < 0) return;
  state.pc->Present();
  int64_t elapsed = 0;
  int32_t last = ClockHundredths(state);
  while (elapsed <= hundredths) {
    engine::StopIfRequested(state);  // a long pause in a terminal
    // Less than a day at a time, so no jump is lost to the restart of the reading at midnight.
    state.pc->clock->SkipAhead(
        static_cast<int32_t>(std::min<int64_t>(hundredths - elapsed, kHundredthsPerDay / 2)));
    const int32_t now = ClockHundredths(state);
    int64_t step = static_cast<int64_t>(now) - last;
    if (step < 0) step += kHundredthsPerDay;
    elapsed += step;
    last = now;
  }
}

void HandleBeep(State& state) {
  if (state.ArgCount == 0) {
    RingBell(state);
    return;
  }
  if (state.ArgCount > 1) FatalOnLine(state, "Syntax error on line ");
  state.BeepFlag = ReadOnOff(state, state.ArgList[0]);
}

void HandleWait(State& state) {
  const int column = engine::ParseCoordinate(state.ArgList[0], InnermostColumn(state));
  const int row = engine::ParseCoordinate(state.ArgList[1], InnermostRow(state));
  int16_t key = 0;
  while (key != platform::key::kEnter && key != platform::key::kEsc) {
    key = WaitKey(state, column, row);
  }
  state.FailFlag = key == platform::key::kEsc ? 1 : 0;
}

}  // namespace ui
