// The list search and the boot-file rewrite that SET.PATH, SET.FILES and SET.BUFFERS share: the
// old file is copied into a temporary file beside it, which replaces it only once written and
// closed.
#include <string>
#include <string_view>

#include "actions/config_editing.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "engine/text_files.h"

namespace actions {
namespace {

constexpr int kOldFile = 1;
constexpr int kNewFile = 2;
constexpr char kCtrlZ = '\x1A';
// DOS itself reads far shorter lines; a longer one is no boot file we should rewrite, and
// reading it whole would let the input decide how much memory we take.
constexpr size_t kLongestLineBytes = 64 * 1024;

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

bool Failed(const engine::State& state) {
  return engine::ErrorCode(state) != 0;
}

// Copies the old file, when there is one, into the new one through `edit`, then adds
// `added_line` unless `edit` matched a line; false as soon as a read or a write fails or a
// line is too long. The Ctrl-Z rule: the first Ctrl-Z of a line is removed, and a line that
// is then blank is where DOS stops reading. Only the lines before it are edited; it and
// everything after it follow byte for byte (nothing of the user's is lost), or, when nothing
// follows, it is dropped.
bool CopyLines(engine::State& state, bool from_old_file, const LineEdit& edit,
               std::string_view added_line) {
  bool found = false;
  std::string end_of_file_line;  // with its line end, when lines follow it
  std::string line;
  std::string line_end;
  while (from_old_file) {
    if (engine::StopRequested()) return false;  // the run ends at its next safe point
    engine::LineRead read = engine::NextLine(state, kOldFile, line, line_end, kLongestLineBytes);
    if (read == engine::LineRead::kEnd) break;
    if (read != engine::LineRead::kLine) return false;
    if (size_t z = line.find(kCtrlZ); z != std::string::npos) {
      std::string as_read = line;
      line.erase(z, 1);
      if (engine::TrimBlanksAndNuls(line).empty()) {
        bool at_end = engine::AtEndOfFile(state, kOldFile);
        if (Failed(state)) return false;
        if (!at_end) end_of_file_line = as_read + line_end;
        break;
      }
    }
    std::optional<std::string> replacement;
    if (!IsCommentLine(line)) replacement = edit(line, LineKey(line));
    if (replacement) found = true;
    engine::WriteLine(state, kNewFile, replacement ? *replacement : line);
    if (Failed(state)) return false;
  }
  if (!found) {
    engine::WriteLine(state, kNewFile, added_line);
    if (Failed(state)) return false;
  }
  if (!end_of_file_line.empty()) {
    engine::WriteText(state, kNewFile, end_of_file_line);
    if (Failed(state)) return false;
    engine::CopyRestOfFile(state, kOldFile, kNewFile);
    if (Failed(state)) return false;
  }
  return true;
}

// Writes and closes the new file; false when anything failed, and then no new file is left:
// an incomplete copy is of no use to anyone. A file already under the temporary name (left
// by an earlier run, or a link to a boot file itself) is removed first and never written
// through: the new file is created where nothing is, or the command fails.
bool WriteNewFile(engine::State& state, const std::string& new_path, bool from_old_file,
                  const LineEdit& edit, std::string_view added_line) {
  engine::RemoveTemporaryFile(state, new_path);
  if (Failed(state)) return false;
  engine::OpenTextFile(state, new_path, 'N', kNewFile);
  if (Failed(state)) return false;
  bool complete = CopyLines(state, from_old_file, edit, added_line);
  engine::CloseTextFile(state, kNewFile);
  complete = complete && !Failed(state);
  if (!complete) engine::DeleteFiles(state, new_path);
  return complete;
}

// True when both files hold the same bytes; false also when either cannot be read, which
// leaves the ordinary replacement to run and report.
bool SameBytes(engine::State& state, const std::string& a, const std::string& b) {
  const int first = engine::OpenFile(state, a, 0);
  if (first < 0) return false;
  const int second = engine::OpenFile(state, b, 0);
  if (second < 0) {
    engine::CloseFile(state, first);
    return false;
  }
  constexpr uint32_t kPiece = 8192;
  std::string one(kPiece, '\0'), two(kPiece, '\0');
  bool same = true;
  for (;;) {
    const int32_t got_one = engine::ReadFile(state, first, kPiece, one.data());
    const int32_t got_two = engine::ReadFile(state, second, kPiece, two.data());
    if (got_one < 0 || got_one != got_two ||
        one.compare(0, static_cast<size_t>(got_one), two, 0, static_cast<size_t>(got_two)) != 0) {
      same = false;
      break;
    }
    if (got_one == 0) break;
  }
  engine::CloseFile(state, second);
  engine::CloseFile(state, first);
  return same;
}

}  // namespace

bool IsCommentLine(std::string_view line) {
  while (!line.empty() && IsBlankOrTab(line.front())) line.remove_prefix(1);
  if (line.starts_with("::")) return true;
  if (line.starts_with('@')) line.remove_prefix(1);  // a batch line may hide its echo
  if (line.size() < 3 || engine::FoldUpper(line.substr(0, 3)) != "REM") return false;
  return line.size() == 3 || IsBlankOrTab(line[3]);
}

std::string LineKey(std::string_view line) {
  std::string key = " " + engine::FoldUpper(line) + " ";
  // DOS separates words with a TAB as with a blank, in both boot files.
  for (char& c : key) {
    if (c == '\t') c = ' ';
  }
  return key;
}

int FindInList(std::string_view text, std::span<const std::string> list, int count) {
  for (int i = 0; i < count && i < static_cast<int>(list.size()); ++i) {
    size_t position = text.find(list[i]);
    if (position != std::string_view::npos) return static_cast<int>(position) + 1;
  }
  return 0;
}

bool RewriteBootFile(engine::State& state, std::string_view file_name, std::string_view temp_name,
                     const LineEdit& edit, std::string_view added_line) {
  const std::string old_path = state.BootDrive + std::string(file_name);
  const std::string new_path = state.BootDrive + std::string(temp_name);

  bool exists = engine::FileExists(state, old_path);
  if (Failed(state)) return true;  // the BootDrive cannot be read: nothing is written
  if (exists) engine::WarnAboutHostConventions(state, old_path);

  if (exists) {
    engine::OpenTextFile(state, old_path, 'I', kOldFile);
    if (Failed(state)) return true;
  }
  bool complete = WriteNewFile(state, new_path, exists, edit, added_line);
  // A failing close of the old file loses nothing: its contents were all read.
  if (exists) engine::CloseTextFile(state, kOldFile);
  if (!complete) return true;

  if (exists && SameBytes(state, old_path, new_path)) {
    // Nothing to change: the file keeps its date, and a read-only one is no refusal.
    engine::RemoveTemporaryFile(state, new_path);
    if (!Failed(state)) state.pc->Log(old_path + " unchanged");
    return Failed(state);
  }
  if (exists) {
    // One step from old to new; a refusal (read-only old file, say) leaves both files, the
    // new contents in the temporary one.
    ReplaceFile(state, new_path, old_path);
  } else {
    // Even a file made from nothing is written in full under the temporary name first, and
    // the rename cannot overwrite a file that appeared after all (it fails when the name
    // exists).
    RenameFile(state, new_path, old_path);
  }
  return Failed(state);
}

}  // namespace actions
