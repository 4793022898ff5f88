// The file commands: COPY and DELETE over a name or pattern (a directory stands for its plain
// files), MD and RD of one level, FILE (appends the quoted lines that follow it to a file
// through TEMP.$$$), and the tests EXIST, FILE.DATE and FILE.SIZE. Actions answer through the
// FailFlag, tests through the AnswerFlag; nothing is shown but the progress box.
#include <string>

#include "actions/commands.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "engine/languages.h"
#include "engine/text_files.h"
#include "ui/command_args.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace actions {

namespace {

constexpr uint8_t kEverythingButLabelMask = 0x37;
constexpr uint32_t kCopyBufferBytes = 8192;
constexpr int kOldFile = 1;
constexpr int kNewFile = 2;
constexpr char kEndOfFileMark = '\x1A';

constexpr engine::LocalizedText kCopyTitle = {
    "Copying file:",        "Copie du fichier:", "Kopiere Datei:",
    "Copiando el archivo:", "Kopierer filen:",   "Kopieren bestand:",
};
constexpr engine::LocalizedText kDeleteTitle = {
    "Deleting file:",       "Effacement du fichier:", "L\x94sche Datei:",
    "Borrando el archivo:", "Sletter filen:",         "Verwijderen bestand:",
};

std::string CopyFailureName(int result, int16_t last_error) {
  if (last_error != 0) return engine::DosErrorName(last_error);
  switch (result) {
    case engine::kCopyOpenFailed:
      return "source cannot be opened";
    case engine::kCopyCreateFailed:
      return "target cannot be created";
    case engine::kCopyReadFailed:
      return "read error";
    case engine::kCopyWriteFailed:
      return "write error";
    default:
      return "disk full";
  }
}

void Log(const State& state, const std::string& line) {
  state.pc->Log(line);
}

std::string Substituted(const State& state, const std::string& argument) {
  std::string text = argument;
  engine::SubstitutePlaceholders(state, text);
  return text;
}

std::string DirPart(std::string_view path) {
  const int length = engine::DirPartLength(path);
  return std::string(path.substr(0, length > 0 ? static_cast<size_t>(length) : 0));
}

// COPY and DELETE: message position and colour from three arguments starting at `first`.
void ReadMessageSettings(State& state, int first) {
  state.message.column = engine::ParseCoordinate(state.ArgList[first], ui::InnermostColumn(state));
  state.message.row = engine::ParseCoordinate(state.ArgList[first + 1], ui::InnermostRow(state));
  state.message.colour =
      static_cast<int16_t>(ui::ReadColour(state, state.ArgList[first + 2], ui::kMonochromeBright));
}

ui::ProgressBox OpenProgress(State& state, const engine::LocalizedText& title) {
  return ui::OpenProgressBox(state, Select(title, state.LanguageId), state.message.column,
                             state.message.row, state.message.colour);
}

// One file of COPY; false when it failed.
bool CopyOne(State& state, const std::string& from, const std::string& to, uint16_t buffer) {
  engine::ClearLastError(state);
  const int result = engine::CopyFile(state, from, to, buffer, kCopyBufferBytes);
  const bool failed = engine::ErrorCode(state) != 0 || result != engine::kCopyDone;
  // CopyFile refuses a file onto itself before anything is created, as creating the target
  // would truncate the only copy: the file keeps its content and nothing needs doing. Asked
  // only after a refusal, so the common copy pays no extra lookups.
  if (failed && result == engine::kCopyCreateFailed && engine::ErrorCode(state) == 0 &&
      state.pc->dos.SameFile(from, to)) {
    Log(state, "copy " + from + " -> " + to + ": the same file, left as it is");
    return true;
  }
  if (failed) {
    Log(state,
        "copy " + from + " -> " + to + " failed: " + CopyFailureName(result, state.LastError));
    return false;
  }
  if (state.pc->log) Log(state, "copy " + from + " -> " + to);  // no line to build for no log
  return true;
}

}  // namespace

void HandleCopy(State& state) {
  ReadMessageSettings(state, 2);
  std::string source = Substituted(state, state.ArgList[0]);
  std::string target = Substituted(state, state.ArgList[1]);
  engine::MakeSearchPattern(state, source);
  engine::MakeSearchPattern(state, target);
  const std::string source_dir = DirPart(source);
  const std::string target_dir = DirPart(target);
  const std::string name_pattern = target.substr(target_dir.size());

  const uint16_t buffer = engine::AllocBlock(state, kCopyBufferBytes);
  if (buffer == 0) {
    Log(state, "copy " + source + " failed: no memory for the copy buffer");
    state.FailFlag = 1;
    return;
  }
  ui::ProgressBox box;
  if (state.PromptFlag) box = OpenProgress(state, kCopyTitle);

  bool failed = false;
  platform::DosFindRecord record;
  engine::ClearLastError(state);
  for (int answer = engine::FindFirst(state, source, platform::kPlainFilesMask, record);;
       answer = engine::FindNext(state, record)) {
    if (engine::ErrorCode(state) != 0) {
      Log(state, "copy " + source + " failed: " + engine::DosErrorName(state.LastError));
      failed = true;
      break;
    }
    if (answer != 0) break;
    const std::string found = record.Name();
    if (state.PromptFlag) ui::ShowProgressName(state, box, found);
    const std::string target_name = std::string(
        engine::TrimTrailingBlanksAndNuls(engine::ApplyNamePattern(found, name_pattern)));
    if (!CopyOne(state, source_dir + found, target_dir + target_name, buffer)) {
      failed = true;
      break;
    }
  }

  if (state.PromptFlag) ui::CloseProgressBox(state);
  engine::FreeBlock(state, buffer);
  state.FailFlag = failed ? 1 : 0;
}

void HandleDelete(State& state) {
  ReadMessageSettings(state, 1);
  std::string files = Substituted(state, state.ArgList[0]);
  engine::MakeSearchPattern(state, files);
  const std::string dir = DirPart(files);
  ui::ProgressBox box;
  if (state.PromptFlag) box = OpenProgress(state, kDeleteTitle);

  bool failed = false;
  platform::DosFindRecord record;
  engine::ClearLastError(state);
  for (int answer = engine::FindFirst(state, files, platform::kPlainFilesMask, record);;
       answer = engine::FindNext(state, record)) {
    if (engine::ErrorCode(state) != 0) {
      Log(state, "delete " + files + " failed: " + engine::DosErrorName(state.LastError));
      failed = true;
      break;
    }
    if (answer != 0) break;
    const std::string found = record.Name();
    if (state.PromptFlag) ui::ShowProgressName(state, box, found);
    engine::DeleteFiles(state, dir + found);
    if (engine::ErrorCode(state) != 0) {
      Log(state, "delete " + dir + found + " failed: " + engine::DosErrorName(state.LastError));
      failed = true;
      break;
    }
  }

  if (state.PromptFlag) ui::CloseProgressBox(state);
  state.FailFlag = failed ? 1 : 0;
}

void HandleMd(State& state) {
  const std::string dir = Substituted(state, state.ArgList[0]);
  engine::MakeDir(state, dir);
  state.FailFlag = engine::ErrorCode(state) != 0 ? 1 : 0;
  if (state.FailFlag)
    Log(state, "mkdir " + dir + " failed: " + engine::DosErrorName(state.LastError));
}

void HandleRd(State& state) {
  const std::string dir = Substituted(state, state.ArgList[0]);
  engine::RemoveDir(state, dir);
  state.FailFlag = engine::ErrorCode(state) != 0 ? 1 : 0;
  if (state.FailFlag)
    Log(state, "rmdir " + dir + " failed: " + engine::DosErrorName(state.LastError));
}

namespace {

// The old content of FILE's target, up to an end-of-file mark, into the temporary file. False
// when a read or write failed.
bool CopyOldLines(State& state, const std::string& name) {
  engine::OpenTextFile(state, name, 'I', kOldFile);
  if (engine::ErrorCode(state) != 0) return false;
  bool complete = true;
  std::string line, line_end;
  for (;;) {
    const engine::LineRead read = engine::NextLine(state, kOldFile, line, line_end);
    if (read == engine::LineRead::kEnd) break;
    if (read != engine::LineRead::kLine) {
      complete = false;
      break;
    }
    const size_t mark = line.find(kEndOfFileMark);
    if (mark != std::string::npos) {
      line.erase(mark, 1);
      if (line.find_first_not_of(' ') == std::string::npos) break;
    }
    engine::WriteLine(state, kNewFile, line);
    if (engine::ErrorCode(state) != 0) {
      complete = false;
      break;
    }
  }
  engine::CloseTextFile(state, kOldFile);
  return complete;
}

}  // namespace

// The new file is written whole under TEMP.$$$ and only then takes the place of the old one in
// one step, so a failure at any point leaves the old file as it was. (The original deleted the
// old file before the temporary one was complete.)
void HandleFile(State& state) {
  const std::string name = Substituted(state, state.ArgList[0]);
  const std::string temp_name = DirPart(name) + "TEMP.$$$";

  bool failed = false;
  bool temp_open = false;
  platform::DosFindRecord record;
  engine::ClearLastError(state);
  const bool exists = engine::FindFirst(state, name, platform::kPlainFilesMask, record) == 0;
  std::string reason;
  if (engine::ErrorCode(state) != 0) {
    failed = true;
    reason = engine::DosErrorName(state.LastError);
  } else {
    // Fresh: a TEMP.$$$ left by an earlier FILE (or a link of that name) is removed, never
    // written through.
    engine::RemoveTemporaryFile(state, temp_name);
    if (engine::ErrorCode(state) == 0) engine::OpenTextFile(state, temp_name, 'N', kNewFile);
    if (engine::ErrorCode(state) != 0) {
      failed = true;
      reason = temp_name + ": " + engine::DosErrorName(state.LastError);
    } else {
      temp_open = true;
      if (exists && !CopyOldLines(state, name)) {
        failed = true;
        reason = engine::DosErrorName(state.LastError);
      }
    }
  }

  const int line_count = static_cast<int>(state.InstallScript.size());
  int last = line_count;
  for (int n = state.CurrentLine + 1; n <= line_count; ++n) {
    const std::string& line = state.InstallScript[n - 1];
    if (line.empty()) continue;
    if (!ui::IsDataLine(line)) {
      last = n - 1;
      break;
    }
    if (failed) continue;
    // A line of one quotation mark is an empty text line.
    std::string text = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    engine::SubstitutePlaceholders(state, text);
    engine::WriteLine(state, kNewFile, text);
    if (engine::ErrorCode(state) != 0) {
      failed = true;
      reason = engine::DosErrorName(state.LastError);
    }
  }
  state.CurrentLine = static_cast<int16_t>(last);

  if (temp_open) {
    engine::CloseTextFile(state, kNewFile);
    if (!failed && engine::ErrorCode(state) != 0) {
      failed = true;
      reason = engine::DosErrorName(state.LastError);
    }
    if (failed) {
      // Ours and incomplete: it goes, and the named file was never touched.
      engine::DeleteFiles(state, temp_name);
    } else {
      if (exists) {
        engine::ReplaceFile(state, temp_name, name);
      } else {
        engine::RenameFile(state, temp_name, name);
      }
      // A refusal (read-only or hidden file) leaves the complete text in TEMP.$$$.
      if (engine::ErrorCode(state) != 0) {
        failed = true;
        reason = engine::DosErrorName(state.LastError);
      }
    }
  }
  state.FailFlag = failed ? 1 : 0;
  Log(state, "file " + name + (failed ? " failed: " + reason : " written"));
}

void HandleExist(State& state) {
  std::string name = Substituted(state, state.ArgList[0]);
  engine::MakeSearchPattern(state, name);
  platform::DosFindRecord record;
  engine::ClearLastError(state);
  state.FailFlag = 0;
  for (int answer = engine::FindFirst(state, name, kEverythingButLabelMask, record);;
       answer = engine::FindNext(state, record)) {
    if (engine::ErrorCode(state) != 0) {
      state.FailFlag = 1;
      state.AnswerFlag = 0;
      return;
    }
    if (answer != 0) {
      state.AnswerFlag = 0;
      return;
    }
    const std::string found = record.Name();
    if (found != "." && found != "..") {
      state.AnswerFlag = 1;
      return;
    }
  }
}

namespace {

bool IsDateText(std::string_view date) {
  if (date.size() != 10) return false;
  for (size_t i = 0; i < date.size(); ++i) {
    const bool separator = i == 2 || i == 5;
    if (separator ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

std::string LastChars(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// The first plain file that matches `name`: true with the record filled; false when none
// matches (AnswerFlag 0). FailFlag 1 only for a drive that cannot be read.
bool FindForTest(State& state, const std::string& name, platform::DosFindRecord& record) {
  engine::ClearLastError(state);
  const int answer = engine::FindFirst(state, name, platform::kPlainFilesMask, record);
  state.FailFlag = engine::ErrorCode(state) != 0 ? 1 : 0;
  if (state.FailFlag == 1 || answer != 0) {
    state.AnswerFlag = 0;
    return false;
  }
  return true;
}

}  // namespace

void HandleFileDate(State& state) {
  const std::string name = Substituted(state, state.ArgList[0]);
  const std::string& date = state.ArgList[1];
  if (!IsDateText(date)) engine::FatalOnLine(state, "Invalid date on line ");
  platform::DosFindRecord record;
  if (!FindForTest(state, name, record)) return;
  const engine::DosDateTime when = engine::UnpackDosDate(record.Date(), record.Time());
  const std::string built = LastChars(std::to_string(when.month + 100), 2) + "-" +
                            LastChars(std::to_string(when.day + 100), 2) + "-" +
                            LastChars(std::to_string(when.year), 4);
  state.AnswerFlag = built == date ? 1 : 0;
}

void HandleFileSize(State& state) {
  const std::string name = Substituted(state, state.ArgList[0]);
  const auto bytes = static_cast<uint32_t>(engine::ReadNumber(state.ArgList[1]));
  platform::DosFindRecord record;
  if (!FindForTest(state, name, record)) return;
  state.AnswerFlag = record.Size() == bytes ? 1 : 0;
}

}  // namespace actions
