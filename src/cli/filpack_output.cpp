// These are filpack's own messages, so plain SGR and erase-line codes. Scripts read the same
// commands through pipes and files, where nothing but the text goes out.
#include "cli/filpack_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host_io_posix.h"

namespace filpack {

namespace {

// Whether a progress line is on screen, for the signal handler.
volatile sig_atomic_t g_progress_on_screen = 0;

constexpr int64_t kRedrawNs = 100'000'000;
// The CR goes to the start of the line and the escape clears from there to its end. It is an
// array, not a pointer, so that the signal handler can take its length with sizeof: 4 bytes
// without the closing NUL.
constexpr char kErase[] = "\r\x1b[K";

// Setting the system time does not move this clock, so a changed date can neither freeze the
// progress line nor make it redraw early.
int64_t MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The terminal's width; a line as wide wraps and its CR would no longer reach its start.
size_t TerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

bool Styled(int fd) {
  if (!isatty(fd)) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

std::string Paint(const std::string& text, const char* sgr, bool styled) {
  if (!styled || text.empty() || !*sgr) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

void Console::Error(const std::string& message) {
  BeforeMessage();
  std::fprintf(stderr, "filpack: %s\n", message.c_str());
}

void Console::BeforeMessage() {
  if (shown_) shown_->Erase();
}

// With standard output in a file or pipe the progress line may stay, since that text does not go
// straight to the terminal.
void Console::BeforeOutput() {
  if (shown_ && isatty(STDOUT_FILENO)) shown_->Erase();
}

ProgressLine::ProgressLine(Console& console, std::string label, uint64_t total_bytes)
    : console_(console),
      enabled_(Styled(STDERR_FILENO)),
      label_(std::move(label)),
      total_bytes_(total_bytes),
      next_draw_ns_(MonotonicNs() + kRedrawNs) {}

ProgressLine::~ProgressLine() {
  Erase();
}

void ProgressLine::Advance(uint64_t bytes) {
  done_bytes_ += bytes;
  if (enabled_ && MonotonicNs() >= next_draw_ns_) Draw();
}

void ProgressLine::SetName(std::string_view name) {
  name_ = name;
  if (enabled_ && MonotonicNs() >= next_draw_ns_) Draw();
}

// Does nothing when no line is shown, so the destructor may call it after an earlier erase.
// Clearing the console's pointer keeps the console from calling into a destroyed line; the console
// must outlive the line.
void ProgressLine::Erase() {
  if (!shown_) return;
  std::fputs(kErase, stderr);
  std::fflush(stderr);
  shown_ = false;
  if (console_.shown_ == this) {
    console_.shown_ = nullptr;
    g_progress_on_screen = 0;
  }
}

void ProgressLine::Draw() {
  // Another line's drawing would mix with ours.
  if (console_.shown_ && console_.shown_ != this) console_.shown_->Erase();
  next_draw_ns_ = MonotonicNs() + kRedrawNs;
  std::string line = label_;
  char figures[64];
  if (total_bytes_ > 0) {
    // More bytes than the total may be reported. Without the cap, filled could pass kBarCells and
    // the negative difference below would become a huge string length. 3000 of 4000 bytes give 75%
    // and 15 of 20 cells.
    const uint64_t done = std::min(done_bytes_, total_bytes_);
    const int percent = static_cast<int>(done * 100 / total_bytes_);
    constexpr int kBarCells = 20;
    const int filled = static_cast<int>(done * kBarCells / total_bytes_);
    std::snprintf(figures, sizeof figures, " %3d%% [", percent);
    line += figures;
    line += std::string(static_cast<size_t>(filled), '#');
    line += std::string(static_cast<size_t>(kBarCells - filled), '-');
    line += "]";
  } else {
    std::snprintf(figures, sizeof figures, " %llu KB",
                  static_cast<unsigned long long>(done_bytes_ / 1024));
    line += figures;
  }
  if (!name_.empty()) line += " " + name_;
  const size_t columns = TerminalColumns();
  if (line.size() >= columns) line.resize(columns - 1);
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
  console_.shown_ = this;
  g_progress_on_screen = 1;
}

// Writes to the descriptor directly, because stdio is not async-signal-safe, and touches no
// object, since the signal may arrive halfway through Draw().
void EraseProgressOnSignal() {
  if (!g_progress_on_screen) return;
  platform::WriteAll(STDERR_FILENO, kErase, sizeof kErase - 1);
}

}  // namespace filpack
