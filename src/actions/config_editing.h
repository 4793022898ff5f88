// Editing the boot files AUTOEXEC.BAT and CONFIG.SYS in the root of the BootDrive: the list
// search both edits use, and the one rewrite through a temporary file in the same root that
// replaces the old file only once the new one is complete.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace actions {

// The 1-based position in `text` of the first of list[0..count) that occurs in it, trying the
// entries in list order (not by where they stand in the text); 0 when none occurs.
int FindInList(std::string_view text, std::span<const std::string> list, int count);

// A comment in either boot file: its first word is REM (after blanks or TABs, and an "@"), or
// it starts with "::". Such a line is copied unchanged and never taken for a setting.
bool IsCommentLine(std::string_view line);

// " " + line folded to upper case (a-z only) + " ", with every TAB made a blank: the text the
// setting patterns are looked for in.
std::string LineKey(std::string_view line);

// Given a line of the old file that is no comment, and its `LineKey`: the text to write in its
// place when the line is one the edit looks for, nullopt to copy it unchanged.
using LineEdit =
    std::function<std::optional<std::string>(const std::string& line, std::string_view key)>;

// Rewrites BootDrive + file_name line by line through BootDrive + temp_name, adding
// `added_line` at the end when `edit` matched no line (before a Ctrl-Z line that other lines
// follow: that line and the rest are kept byte for byte, unedited), or creates the file
// holding only `added_line`. A line longer than 64 KiB fails the command. Returns the fail
// indicator: false on success; true when anything failed, and then the old file is left byte
// for byte (and the temporary file stays only when it is complete but could not replace the
// old one).
bool RewriteBootFile(engine::State& state, std::string_view file_name, std::string_view temp_name,
                     const LineEdit& edit, std::string_view added_line);

}  // namespace actions
