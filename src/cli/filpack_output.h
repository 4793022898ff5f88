// What filpack shows on a terminal: colour when it may, its messages, and a progress line on
// standard error that other output erases first. The console is the caller's object, passed
// to every command; only the signal handler's flag is global, as a handler can see nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace filpack {

// Whether output to `fd` may carry colour and cursor codes: a terminal that understands them,
// and NO_COLOR unset or empty.
bool Styled(int fd);
// `text` in the SGR colour `sgr` when `styled`.
std::string Paint(const std::string& text, const char* sgr, bool styled);

class ProgressLine;

// filpack's side of the terminal: at most one progress line at a time, erased before a message
// or (when standard output is the same terminal) a line of output.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // "filpack: MESSAGE" on standard error.
  void Error(const std::string& message);
  // Before a line on standard output.
  void BeforeOutput();
  // Before anything else on standard error.
  void BeforeMessage();

 private:
  friend class ProgressLine;
  ProgressLine* shown_ = nullptr;
};

// How far long work has got, as one line on standard error that is redrawn in place at most
// ten times a second and erased when done. Only on a terminal; the first drawing waits a tenth
// of a second, so quick work shows nothing. `total_bytes` 0: the total is unknown.
class ProgressLine {
 public:
  ProgressLine(Console& console, std::string label, uint64_t total_bytes);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void Advance(uint64_t bytes);
  void SetName(std::string_view name);
  // Takes the line off the screen (the next update draws it again).
  void Erase();

 private:
  void Draw();

  Console& console_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::string name_;
  uint64_t total_bytes_;
  uint64_t done_bytes_ = 0;
  int64_t next_draw_ns_;
};

// Erases a progress line on screen from a signal handler (async-signal-safe).
void EraseProgressOnSignal();

}  // namespace filpack
