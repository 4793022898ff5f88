// filpack's commands on the installer's packed files: create, list, test, extract; and the
// terminal niceties all of filpack shares (colour, the progress line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filpack {

bool IsContainerCommand(std::string_view command);
// args[0] is the command. Exit status: 0 all good, 1 bad usage, 2 damaged or unreadable
// input, 3 a failed write.
int RunContainerCommand(const std::vector<std::string>& args);

// Whether output to `fd` may carry colour and cursor codes: a terminal that understands them,
// and NO_COLOR unset or empty.
bool Styled(int fd);

// How far long work has got, as one line on standard error that is redrawn in place at most
// ten times a second and erased when done. Only on a terminal; the first drawing waits a tenth
// of a second, so quick work shows nothing. `total_bytes` 0: the total is unknown.
class ProgressLine {
 public:
  ProgressLine(std::string label, uint64_t total_bytes);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void Advance(uint64_t bytes);
  void SetName(std::string_view name);
  // Takes the line off the screen (the next update draws it again).
  void Erase();

 private:
  void Draw();

  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::string name_;
  uint64_t total_bytes_;
  uint64_t done_bytes_ = 0;
  int64_t next_draw_ns_;
};

// Erases the progress line, when one is shown, before other output reaches the terminal.
void BeforeMessage();
// The same for a line on standard output, which shares the screen when it is a terminal.
void BeforeOutput();
// Erases a progress line on screen from a signal handler (async-signal-safe).
void EraseProgressOnSignal();

}  // namespace filpack
