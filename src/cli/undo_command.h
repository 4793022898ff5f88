// --undo and --undo-list: the undo records a run leaves, listed and taken back.
#pragma once

#include "cli/filrun_options.h"

namespace cli {

// Places changed since the run were left as they are (and listed).
inline constexpr int kExitUndoLeftPlaces = 7;

// --undo RECORD|last or --undo-list; the exit status.
int RunUndoCommand(const FilrunOptions& options);

// The record `--undo last` means: the newest under the default place not yet taken back; ""
// with `error` when none.
std::string LastUndoRecord(std::string& error);

}  // namespace cli
