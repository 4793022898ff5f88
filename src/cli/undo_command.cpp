// The records are found under the default place (or named); taking one back prints each place
// left alone with why, and ends with its own exit status when there was one.
#include "cli/undo_command.h"

#include <ctime>
#include <iostream>

#include "platform/undo_record.h"

namespace cli {

namespace {

// Formats a Unix time in the local time zone, as in 2024-03-05 14:07:09; that is 19 characters and
// the terminator, well within the 32-byte buffer.
std::string LocalTime(int64_t unix_time) {
  time_t t = static_cast<time_t>(unix_time);
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Records go to standard output, one line each, while messages go to standard error. An empty list
// still returns 0; only having no default place returns 1.
int ListRecords() {
  const std::string parent = platform::DefaultUndoDirectory();
  if (parent.empty()) {
    std::cerr << "filrun: no place for undo records: no XDG_STATE_HOME and no home directory\n";
    return 1;
  }
  const std::vector<platform::UndoRecordInfo> records = platform::ListUndoRecords(parent);
  if (records.empty()) std::cerr << "filrun: no undo records in " << parent << "\n";
  for (const platform::UndoRecordInfo& info : records) {
    std::cout << info.dir;
    // A record with an error is listed by its directory and the reason alone, and the loop goes on
    // to the rest.
    if (!info.error.empty()) {
      std::cout << "  (unreadable: " << info.error << ")\n";
      continue;
    }
    std::string drives;
    // Joins with commas and no trailing one: "C" and "D" become "C,D". An empty list is printed as
    // "-" below.
    for (const std::string& drive : info.drives) drives += (drives.empty() ? "" : ",") + drive;
    std::cout << "  " << info.script << "  " << LocalTime(info.started) << "  "
              << (drives.empty() ? "-" : drives) << "  " << info.changes
              << (info.changes == 1 ? " change" : " changes");
    // Undone takes precedence, so an unfinished run that has been taken back shows only "undone".
    if (info.undone) {
      std::cout << "  undone";
    } else if (!info.finished) {
      std::cout << "  (the run did not finish)";
    }
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

// Walks the list from its end, so it depends on ListUndoRecords returning the oldest run first.
// With runs A, B and C where C is undone, it picks B. Unreadable records are passed over.
std::string LastUndoRecord(std::string& error) {
  const std::string parent = platform::DefaultUndoDirectory();
  if (parent.empty()) {
    error = "no place for undo records: no XDG_STATE_HOME and no home directory";
    return {};
  }
  std::vector<platform::UndoRecordInfo> records = platform::ListUndoRecords(parent);
  // Taken back in turn: the newest run not yet taken back (a stopped undo is not done).
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->error.empty() && !it->undone) return it->dir;
  }
  error = "no undo record in " + parent + " that has not been taken back";
  return {};
}

int RunUndoCommand(const FilrunOptions& options) {
  if (options.undo_list) return ListRecords();
  // Without undo_list, options.undo must hold a value, since it is dereferenced unchecked.
  std::string record = *options.undo;
  if (record == "last") {
    std::string error;
    record = LastUndoRecord(error);
    if (record.empty()) {
      std::cerr << "filrun: " << error << "\n";
      return 1;
    }
  }
  platform::UndoOptions undo_options;
  undo_options.force = options.force;
  const platform::UndoReport report = platform::UndoFromRecord(record, undo_options);
  // An error ends the command with 1 before any count is printed; places left alone are not an
  // error and are reported below.
  if (!report.error.empty()) {
    std::cerr << "filrun: " << report.error << "\n";
    return 1;
  }
  for (const std::string& left : report.left) std::cerr << "filrun: left " << left << "\n";
  std::cerr << "filrun: undo " << record << ": " << report.restored
            << (report.restored == 1 ? " place" : " places") << " put back";
  if (!report.left.empty()) std::cerr << ", " << report.left.size() << " left";
  std::cerr << "\n";
  // One place left is enough for status 7, even when others were put back.
  return report.left.empty() ? 0 : kExitUndoLeftPlaces;
}

}  // namespace cli
