// Screen snapshots (--record DIR): 0001.txt, 0002.txt, ... at every key wait (with
// --record-every-change also before each command that finds the screen changed) and once at
// the end (also as final.txt); with --png a picture NNNN.png beside each. A snapshot is 25 lines of
// 80 characters (UTF-8), 25 lines of 160 hexadecimal attribute digits and "cursor COLUMN ROW
// shown|hidden".
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/console_font.h"
#include "platform/text_screen.h"

namespace platform {

std::string FormatSnapshot(const TextScreen& screen);

// The file that marks a directory as filrun's own record directory.
inline constexpr char kRecordMarker[] = ".filrun-record";

// Makes `host_dir` ready for a run's snapshots: created when missing, marked as ours when new
// or empty; a non-empty directory without the mark is refused (the user's files could carry
// snapshot names). False with `error` set when refused or not writable.
bool PrepareRecordDirectory(const std::string& host_dir, std::string& error);

class SnapshotRecorder : public Recorder {
 public:
  // `host_dir` must exist. Where it carries the mark, snapshot files of an earlier run there
  // are removed, so that the folder shows this run only.
  explicit SnapshotRecorder(std::string host_dir);
  // A picture beside every snapshot, drawn with `font` (which must outlive the recorder).
  void DrawPictures(const ConsoleFont* font) { font_ = font; }
  void RecordEveryChange(bool on) { every_change_ = on; }
  void KeyWait(const TextScreen& screen) override;
  void BeforeCommand(const TextScreen& screen) override;
  void Final(const TextScreen& screen) override;
  // Writes stdout.txt.
  void StandardOutput(std::string_view bytes);
  // The first write that failed, or empty.
  const std::string& error() const { return error_; }

 private:
  void Write(const std::string& name, const std::string& contents);
  void Snapshot(const std::string& stem, const TextScreen& screen);
  std::string NextStem();

  std::string host_dir_;
  int count_ = 0;
  std::string error_;
  const ConsoleFont* font_ = nullptr;
  bool every_change_ = false;
  // The screen as the last snapshot showed it (at first the blank screen of the start), so
  // that an unchanged one is not taken again.
  uint64_t last_generation_ = 0;
  TextScreen last_;
};

}  // namespace platform
