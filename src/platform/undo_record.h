// The undo record of a run: a directory on the host, outside the drives, holding a manifest (one
// text line per fact: the media and their host directories, what each place on a medium was
// before the run first touched it, each change, what the run left there) and a copy of every
// file's bytes that a change would lose. What a change loses is on disk before the change is
// made, so a run killed at any moment can be taken back up to that point.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform {

// Kept by one run: Before is the kernel's change guard, After its change observer.
class UndoRecorder {
 public:
  // `dir` is made at the first change (it must not exist, or be an empty directory; with
  // `pick_free_name`, "-2", "-3" ... are tried after it).
  UndoRecorder(std::string dir, std::string script_name, bool pick_free_name = false);
  ~UndoRecorder();
  UndoRecorder(const UndoRecorder&) = delete;
  UndoRecorder& operator=(const UndoRecorder&) = delete;

  // 0, or kCriticalError when what the change would lose cannot be kept: the change is then
  // refused, as is every one after it.
  int Before(const DosChange& change, const DosChangeSite& site);
  void After(const DosChange& change);
  // What the run left at every place it touched, and the record closed. False with error().
  bool Finish();

  bool Started() const { return started_; }
  const std::string& dir() const { return dir_; }
  // Why the record could not be kept; empty while it is.
  const std::string& error() const { return error_; }
  int change_count() const { return change_count_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string dir_;
  bool started_ = false;
  std::string error_;
  int change_count_ = 0;
};

// The default place of the records: $XDG_STATE_HOME/filrun/undo, else
// ~/.local/state/filrun/undo (the account's home without HOME); empty when there is no home.
std::string DefaultUndoDirectory();
// A new record's name in it: local time and the script, "20261221-065430-INSTALL".
std::string NewUndoRecordName(const std::string& script_name);

struct UndoRecordInfo {
  std::string dir;
  std::string script;
  int64_t started = 0;              // Unix time
  std::vector<std::string> drives;  // "C:" ..., each once
  int changes = 0;
  uint64_t bytes_left = 0;  // in the files the run left where it changed something
  bool finished = false;  // the run ended and said what it left
  bool undone = false;
  std::string error;  // the manifest could not be read
};
UndoRecordInfo ReadUndoRecordInfo(const std::string& record_dir);
// Every record in `parent`, oldest first.
std::vector<UndoRecordInfo> ListUndoRecords(const std::string& parent);

// What the run did to each drive's AUTOEXEC.BAT and CONFIG.SYS, as unified diffs of the kept
// copy against the file now ("" when it did not touch them).
std::string BootFileDiffs(const std::string& record_dir);

// A unified diff (3 lines of context) of two texts split at LF, headed by the two names.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& before_name, const std::string& after_name);

struct UndoOptions {
  bool force = false;  // take back places changed since the run too
};
struct UndoReport {
  int restored = 0;               // places put back
  std::vector<std::string> left;  // places left alone, each with why
  std::string error;              // the record cannot be used (nothing was changed)
};
// Puts every place the record names back as it was before the run, last change first. Safe to
// interrupt and run again: a place already as it was is left as it is.
UndoReport UndoFromRecord(const std::string& record_dir, const UndoOptions& options);

}  // namespace platform
