// The host side of the first parallel printer (PrinterSetting): none is a printer that is
// never ready; a file receives the printed bytes appended; a command, run by /bin/sh -c,
// receives one job per PRINT on its standard input, and what it writes is discarded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/virtual_pc.h"

namespace platform {

// The words of a printer command line: split at blanks and TABs, '...' and "..." keep blanks
// inside a word, a backslash outside single quotes takes the next character as it is.
// Nothing is expanded.
std::vector<std::string> SplitCommandWords(std::string_view command_line);

// One print job. The printer is reached at the first Ready(), so a job that prints nothing
// starts no command and creates no file. The command is started by `runner`, or by a runner of
// the job's own on the host.
class PrinterJob {
 public:
  explicit PrinterJob(const PrinterSetting& setting);
  PrinterJob(const PrinterSetting& setting, ChildRunner& runner);
  ~PrinterJob();
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;

  // The printer status before a line: false when there is no printer, the file cannot be
  // opened, the command cannot start, or the printer stopped taking data.
  bool Ready();
  // False when not all bytes were taken; the printer is not ready afterwards.
  bool Write(std::string_view bytes);
  // Ends the job: closes the file, or closes the command's input and waits for it. False when
  // the job failed (a write failed, or the command did not end with status 0).
  bool Finish();
  // Why the job failed, for the log ("the printer command ended with exit status 3"); empty
  // when it did not, or when the installer's side failed.
  const std::string& Failure() const { return failure_; }

 private:
  void Start();

  PrinterSetting setting_;
  PosixChildRunner host_runner_;
  ChildRunner& runner_;
  bool started_ = false;
  bool ready_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int fd_ = -1;  // the printer file
  std::unique_ptr<ChildInput> command_;
  std::string failure_;
};

}  // namespace platform
