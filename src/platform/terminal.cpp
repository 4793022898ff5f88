// The terminal backend: one session over the controlling terminal (/dev/tty), set up and read
// through ncurses, drawn by our own minimal-output renderer. Display, keyboard and clock share
// the session; whichever the installer touches while it waits brings the terminal up to date.
#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host_io_posix.h"
#include "platform/terminal_input.h"
#include "platform/terminal_render.h"

namespace platform {

namespace {

// ---- The process-wide restore -------------------------------------------------------------
// A signal may end the process at any moment; its handler can only write bytes and reset the
// tty modes, so everything it needs is prepared here as plain data when the terminal opens.

struct RestoreRecord {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  char bytes[512] = {};  // back to the shell's screen: attributes, cursor, keypad, main screen
  size_t length = 0;
  termios shell_modes{};
};

RestoreRecord g_restore;
volatile sig_atomic_t g_suspended = 0;  // stopped by SIGTSTP with the terminal given back
volatile sig_atomic_t g_resumed = 0;    // set by SIGCONT: the terminal may show anything now
bool g_exit_hook_registered = false;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                 SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Every signal whose handling we (or ncurses) change, saved before the terminal opens so that
// closing it leaves the process as it was.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT,
                                   SIGBUS,  SIGFPE, SIGILL, SIGTSTP, SIGCONT, SIGWINCH};
constexpr size_t kHandledSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction g_original_actions[kHandledSignalCount];

void GiveTerminalBack() {
  WriteAll(g_restore.fd, g_restore.bytes, g_restore.length);
  tcsetattr(g_restore.fd, TCSADRAIN, &g_restore.shell_modes);
}

void OnFatalSignal(int signal_number) {
  if (g_restore.armed) {
    g_restore.armed = 0;
    GiveTerminalBack();
  }
  // The default action ends the process as the signal meant to (core dump included).
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A stop from outside (Ctrl-Z cannot stop us: the keyboard is raw) leaves the shell a usable
// terminal; SIGCONT takes it over again at the next refresh.
void OnSuspend(int) {
  int saved_errno = errno;  // the interrupted code may be about to look at it
  if (g_restore.armed) {
    GiveTerminalBack();
    g_suspended = 1;
  }
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  errno = saved_errno;
}

void OnContinue(int) {
  g_resumed = 1;
}

void SaveOriginalSignalActions() {
  for (size_t i = 0; i < kHandledSignalCount; ++i) {
    sigaction(kHandledSignals[i], nullptr, &g_original_actions[i]);
  }
}

// While one handler gives the terminal back, no other may start doing the same.
void BlockHandledSignals(sigset_t& mask) {
  sigemptyset(&mask);
  for (int signal_number : kHandledSignals) sigaddset(&mask, signal_number);
}

void InstallSuspendHandler() {
  struct sigaction action {};
  action.sa_handler = OnSuspend;
  BlockHandledSignals(action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  BlockHandledSignals(action.sa_mask);
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
  InstallSuspendHandler();
  struct sigaction resume {};
  resume.sa_handler = OnContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, nullptr);
}

void RestoreOriginalSignalActions() {
  for (size_t i = 0; i < kHandledSignalCount; ++i) {
    sigaction(kHandledSignals[i], &g_original_actions[i], nullptr);
  }
}

// ---- terminfo ------------------------------------------------------------------------------

// Padding delays ("$<5>", "$<2*/>") are instructions to tputs, not characters; we send the
// bytes ourselves, and no terminal of today needs the delays, so they are dropped.
std::string WithoutPadding(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = p + 2;
      while (*end != '\0' && (std::isdigit(static_cast<unsigned char>(*end)) || *end == '.' ||
                              *end == '*' || *end == '/')) {
        ++end;
      }
      if (*end == '>' && end > p + 2) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return WithoutPadding(value);
}

std::string Format1(const std::string& capability, int a) {
  if (capability.empty()) return {};
  char* value = tiparm(capability.c_str(), a);
  return value ? WithoutPadding(value) : std::string();
}

std::string Format2(const std::string& capability, int a, int b) {
  if (capability.empty()) return {};
  char* value = tiparm(capability.c_str(), a, b);
  return value ? WithoutPadding(value) : std::string();
}

ColourMode ChooseColourMode() {
  const char* colour_term = std::getenv("COLORTERM");
  if (colour_term != nullptr &&
      (std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0)) {
    return ColourMode::kTrueColour;
  }
  int colours = tigetnum("colors");
  if (Capability("setaf").empty() || colours < 8) return ColourMode::kNone;
  if (colours >= 256) return ColourMode::kPalette256;
  if (colours >= 16) return ColourMode::kAnsi16;
  return ColourMode::kAnsi8;
}

TerminalCaps CapsFromTerminfo() {
  ColourMode mode = ChooseColourMode();
  // The ECMA-48 colour and blink-off sequences only where the terminal claims 24-bit colour,
  // which only such terminals do; everything else comes from its terminfo entry.
  TerminalCaps caps = AnsiCaps(mode);
  std::string cup = Capability("cup");
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      caps.move_to[row][column] = Format2(cup, row, column);
    }
  }
  std::string cuf = Capability("cuf");
  for (int n = 1; n < kScreenColumns; ++n) caps.move_right[n] = Format1(cuf, n);
  caps.reset = Capability("sgr0");
  caps.blink_on = Capability("blink");
  if (mode != ColourMode::kTrueColour) caps.blink_off.clear();
  caps.bold_on = Capability("bold");
  caps.reverse_on = Capability("rev");
  caps.cursor_show = Capability("cnorm");
  caps.cursor_hide = Capability("civis");
  caps.clear = Capability("clear");
  std::string cr = Capability("cr");
  if (!cr.empty()) caps.carriage_return = cr;
  if (mode != ColourMode::kTrueColour && mode != ColourMode::kNone) {
    std::string setaf = Capability("setaf"), setab = Capability("setab");
    FillColours(caps, [&](int index, bool is_background) {
      return Format1(is_background ? setab : setaf, index);
    });
  }
  return caps;
}

// Long enough for a key's escape sequence to arrive whole, short enough that Esc alone
// answers at once.
constexpr int kEscapeDelayMs = 25;
// The PC's keyboard buffer holds 15 keys.
constexpr size_t kTypeAheadKeys = 15;

// The window title (xterm's OSC 2, which terminals that have no title ignore), and the title
// stack that keeps the terminal's own title while ours is shown.
constexpr char kTitleStart[] = "\x1b]2;";
constexpr char kTitleEnd[] = "\a";
constexpr char kSaveTitle[] = "\x1b[22;2t";
constexpr char kRestoreTitle[] = "\x1b[23;2t";

// ---- The session ---------------------------------------------------------------------------

TerminalTap* g_tap = nullptr;

class Session {
 public:
  ~Session() { Close(); }

  bool Open(std::string& error);
  void Close();
  bool IsOpen() const { return is_open_; }

  void Present(const TextScreen& screen) {
    bound_screen_ = &screen;
    Refresh();
  }
  void Bind(const TextScreen* screen) { bound_screen_ = screen; }
  // Brings the terminal up to date with the screen it was last shown.
  void Refresh();
  int16_t ReadKey(int timeout_ms);
  // Takes the keys typed so far into the type-ahead, so that the way out works while the
  // installer only reads the clock (PAUSE, the window animation).
  void Poll();
  void Bell() {
    if (is_open_) SendAnywhere(bell_);
  }
  void SetTitle(std::string_view text) {
    if (!is_open_) return;
    std::string title = kTitleStart;
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) title += c;
    }
    SendAnywhere(title + kTitleEnd);
  }

 private:
  void Send(std::string_view bytes) {
    WriteAll(fd_, bytes.data(), bytes.size());
    if (g_tap != nullptr && !elsewhere_) g_tap->Output(bytes);
  }
  // Bytes that place nothing (the bell, the title): a recording gets them wherever the screen is.
  void SendAnywhere(std::string_view bytes) {
    Send(bytes);
    if (g_tap != nullptr && elsewhere_) g_tap->Output(bytes);
  }
  void DrawnElsewhere(bool elsewhere);
  void TapElsewhere();
  int16_t TakeKey(int timeout_ms, bool* had_input);
  int16_t DecodeKey(int timeout_ms, bool* had_input);
  int16_t ReadEscapeSequence();
  void Redraw();

  bool is_open_ = false;
  FILE* tty_ = nullptr;
  SCREEN* curses_screen_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<Renderer> renderer_;
  const TextScreen* bound_screen_ = nullptr;
  std::string bell_ = "\a";
  std::string enter_;           // alternate screen and keypad mode again after a stop
  std::string blank_on_close_;  // for terminals without an alternate screen
  termios program_modes_{};
  bool signals_saved_ = false;
  std::string frame_;
  std::deque<int16_t> typed_;  // read while the installer looked at the clock, in order
  // Size the notice was shown for; 0 x 0 while the screen itself is shown.
  int notice_columns_ = 0;
  int notice_rows_ = 0;
  std::string cup_;  // the terminal's cursor address, for the screen's place on it
  int top_ = 0;      // where the screen's first cell is, so a larger terminal shows it centred
  int left_ = 0;
  // While the screen is not drawn from the terminal's top-left cell, a recording gets what a
  // renderer of its own draws for an 80 x 25 terminal.
  bool elsewhere_ = false;
  std::unique_ptr<Renderer> tap_renderer_;
  std::string tap_frame_;
};

bool Session::Open(std::string& error) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set; use --headless";
    return false;
  }
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "there is no terminal to run in; use --headless";
    return false;
  }
  tty_ = fdopen(fd_, "r+");
  if (tty_ == nullptr || tcgetattr(fd_, &g_restore.shell_modes) != 0) {
    error = "the terminal cannot be set up; use --headless";
    Close();
    return false;
  }
  SaveOriginalSignalActions();
  signals_saved_ = true;
  curses_screen_ = newterm(nullptr, tty_, tty_);
  if (curses_screen_ == nullptr) {
    error = std::string("unknown terminal type '") + term + "'; use --headless";
    Close();
    return false;
  }
  set_term(curses_screen_);
  if (Capability("cup").empty()) {
    error = std::string("the terminal '") + term + "' cannot place the cursor; use --headless";
    endwin();
    Close();
    return false;
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(kEscapeDelayMs);
  termios modes{};
  if (tcgetattr(fd_, &modes) == 0) {
    // A line break on a serial terminal is Ctrl-Break: ignored like the others.
    modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
    modes.c_iflag |= IGNBRK;
    tcsetattr(fd_, TCSADRAIN, &modes);
    def_prog_mode();
  }
  tcgetattr(fd_, &program_modes_);
  refresh();  // alternate screen, cleared
  is_open_ = true;

  TerminalCaps caps = CapsFromTerminfo();
  std::string bell = Capability("bel");
  if (!bell.empty()) bell_ = bell;
  std::string default_colours = caps.reset + Capability("op");
  std::string leave = Capability("rmcup");
  if (leave.empty()) {
    // Without an alternate screen the shell would get the installer's screen, in colours
    // that are not its own: blank it.
    blank_on_close_ = default_colours + caps.clear;
    leave = caps.clear;
  }
  std::string restore =
      default_colours + caps.cursor_show + Capability("rmkx") + leave + kRestoreTitle;
  cup_ = Capability("cup");
  g_restore.fd = fd_;
  g_restore.length = std::min(restore.size(), sizeof g_restore.bytes);
  std::memcpy(g_restore.bytes, restore.data(), g_restore.length);
  enter_ = Capability("smcup") + Capability("smkx");
  tap_renderer_ = std::make_unique<Renderer>(caps);
  renderer_ = std::make_unique<Renderer>(std::move(caps));
  g_resumed = 0;
  g_suspended = 0;
  g_restore.armed = 1;
  InstallSignalHandlers();
  Send(kSaveTitle);
  return true;
}

void Session::Close() {
  if (is_open_) {
    is_open_ = false;
    g_restore.armed = 0;
    std::string bytes = renderer_->caps().reset + renderer_->caps().cursor_show;
    Send(bytes);
    endwin();  // main screen, keypad off, the shell's tty modes
    Send(blank_on_close_);
    Send(kRestoreTitle);
    tcsetattr(fd_, TCSADRAIN, &g_restore.shell_modes);
  }
  if (curses_screen_ != nullptr) {
    delscreen(curses_screen_);
    curses_screen_ = nullptr;
  }
  if (tty_ != nullptr) {
    std::fclose(tty_);  // closes fd_ too
    tty_ = nullptr;
    fd_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (signals_saved_) {
    // Ours and the ones ncurses installed go, the process's own come back.
    RestoreOriginalSignalActions();
    signals_saved_ = false;
  }
}

void Session::Redraw() {
  // ncurses has blanked its own idea of the screen; let it send that first, then ours.
  refresh();
  renderer_->Invalidate();
  notice_columns_ = notice_rows_ = 0;
  Send(renderer_->caps().reset + renderer_->caps().clear);
}

void Session::DrawnElsewhere(bool elsewhere) {
  if (elsewhere && !elsewhere_) {
    tap_renderer_->Invalidate();
    tap_frame_ = tap_renderer_->caps().reset + tap_renderer_->caps().clear;
  }
  elsewhere_ = elsewhere;
}

void Session::TapElsewhere() {
  if (g_tap == nullptr) return;
  tap_renderer_->Render(*bound_screen_, tap_frame_);
  if (!tap_frame_.empty()) g_tap->Output(tap_frame_);
  tap_frame_.clear();
  g_tap->Shown(*bound_screen_);
}

void Session::Refresh() {
  if (!is_open_ || bound_screen_ == nullptr) return;
  if (g_resumed) {
    g_resumed = 0;
    if (g_suspended) {
      g_suspended = 0;
      tcsetattr(fd_, TCSADRAIN, &program_modes_);
      Send(enter_);
      InstallSuspendHandler();
    }
    Redraw();
  }
  winsize size{};
  int columns = kScreenColumns, rows = kScreenRows;
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  frame_.clear();
  const TerminalCaps& caps = renderer_->caps();
  if (columns < kScreenColumns || rows < kScreenRows) {
    if (columns == notice_columns_ && rows == notice_rows_) return TapElsewhere();
    notice_columns_ = columns;
    notice_rows_ = rows;
    const std::string this_size = std::to_string(columns) + " x " + std::to_string(rows);
    std::string notice = "filrun needs a terminal of at least 80 x 25; this one is " + this_size;
    // A narrow terminal gets the short form, so that the size it has still shows.
    if (notice.size() > static_cast<size_t>(columns - 1)) {
      notice = "at least 80 x 25 needed, not " + this_size;
    }
    if (notice.size() > static_cast<size_t>(columns - 1)) notice.resize(columns - 1);
    std::string way_out = "Ctrl-F9 or Ctrl-] ends filrun";
    if (way_out.size() > static_cast<size_t>(columns - 1)) way_out.resize(columns - 1);
    frame_ = caps.reset + caps.clear + caps.cursor_hide + notice;
    if (rows >= 3) frame_ += caps.move_to[2][0] + way_out;
    renderer_->Invalidate();
    DrawnElsewhere(true);
    Send(frame_);
    return TapElsewhere();
  }
  if (notice_columns_ != 0) {
    notice_columns_ = notice_rows_ = 0;
    frame_ = caps.reset + caps.clear;
    // Keys still on their way were typed without the screen in view.
    flushinp();
    typed_.clear();
  }
  // Centred, as PC emulators centre their window; the rest keeps the terminal's background.
  const int top = (rows - kScreenRows) / 2, left = (columns - kScreenColumns) / 2;
  if (top != top_ || left != left_) {
    top_ = top;
    left_ = left;
    renderer_->SetOrigin(top, left,
                         [this](int row, int column) { return Format2(cup_, row, column); });
    frame_ = caps.reset + caps.clear;
  }
  DrawnElsewhere(top != 0 || left != 0);
  renderer_->Render(*bound_screen_, frame_);
  if (!frame_.empty()) Send(frame_);
  if (elsewhere_) return TapElsewhere();
  if (g_tap != nullptr) g_tap->Shown(*bound_screen_);
}

int16_t Session::ReadKey(int timeout_ms) {
  if (!is_open_) return 0;
  Refresh();
  if (!typed_.empty()) {
    int16_t key = typed_.front();
    typed_.pop_front();
    return key;
  }
  return TakeKey(timeout_ms, nullptr);
}

void Session::Poll() {
  if (!is_open_) return;
  while (typed_.size() < kTypeAheadKeys) {
    bool had_input = false;
    int16_t key = TakeKey(0, &had_input);
    if (!had_input) break;
    if (key != 0) typed_.push_back(key);
  }
}

// One key from the terminal with the way out taken and the notice's rule applied; 0 for none.
int16_t Session::TakeKey(int timeout_ms, bool* had_input) {
  int16_t key = DecodeKey(timeout_ms, had_input);
  if (key == kStopKey) throw StoppedFromKeyboard();
  // Typed blind while the notice hides the screen: never an answer to a question not seen.
  if (notice_columns_ != 0) return 0;
  return key;
}

int16_t Session::DecodeKey(int timeout_ms, bool* had_input) {
  wtimeout(stdscr, timeout_ms);
  int ch = wgetch(stdscr);
  if (had_input) *had_input = ch != ERR;
  if (ch == ERR) return 0;
  if (ch == KEY_RESIZE) {
    Redraw();
    Refresh();
    return 0;
  }
  if (ch == key::kEsc) return ReadEscapeSequence();
  if (ch >= 0x80 && ch <= 0xFF) {
    std::string bytes(1, static_cast<char>(ch));
    int more = Utf8ContinuationCount(static_cast<uint8_t>(ch));
    wtimeout(stdscr, 20);
    for (int i = 0; i < more; ++i) {
      int next = wgetch(stdscr);
      if (next < 0x80 || next > 0xBF) {
        if (next != ERR) ungetch(next);
        break;
      }
      bytes += static_cast<char>(next);
    }
    return TypedCharacterToPc(bytes);
  }
  return CursesKeyToPc(ch);
}

// ncurses hands over a lone Esc when the bytes after it are no key of the terminal's
// description (TERM naming another terminal than the one in use, as often inside tmux). A
// sequence already waiting is a key, never Esc typed: read it whole so that neither Esc nor
// its remaining characters reach the installer.
int16_t Session::ReadEscapeSequence() {
  std::string sequence;
  wtimeout(stdscr, 0);
  while (!EscapeSequenceEnds(sequence) && sequence.size() < 16) {
    int next = wgetch(stdscr);
    if (next == ERR) break;
    if (sequence.empty() && next <= 0xFF && next != 'O' &&
        AltLetterToPc(static_cast<char>(next)) != 0) {
      return AltLetterToPc(static_cast<char>(next));  // Alt+letter, never Esc
    }
    if (next > 0xFF || (sequence.empty() && next != '[' && next != 'O')) {
      ungetch(next);
      break;
    }
    sequence += static_cast<char>(next);
    wtimeout(stdscr, kEscapeDelayMs);  // the rest of a sequence may still be on its way
  }
  if (sequence.empty()) return key::kEsc;
  return EscapeSequenceEnds(sequence) ? EscapeSequenceToPc(sequence) : 0;
}

// CloseTerminal takes no arguments, so the open session is process-wide; the devices that
// share it see it closed afterwards and do nothing.
std::shared_ptr<Session> g_session;

void CloseAtExit() {
  CloseTerminal();
}

class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  void Present(const TextScreen& screen) override { session_->Present(screen); }
  void Bell() override { session_->Bell(); }

 private:
  std::shared_ptr<Session> session_;
};

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Blocks briefly when no key is waiting: the installer's waits are polling loops.
  int16_t ReadKey() override { return session_->ReadKey(40); }

 private:
  std::shared_ptr<Session> session_;
};

int64_t MillisecondOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  int64_t second_of_day = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  // A leap second is folded into the last millisecond of the day.
  return std::min(second_of_day * 1000 + now.tv_nsec / 1000000, kMillisecondsPerDay - 1);
}

class RealClock : public Clock {
 public:
  explicit RealClock(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  // The PC's reading changes only at timer ticks. A second reading within the same tick waits
  // for the next one, so the installer's clock loops sleep instead of spinning.
  int32_t Hundredths() override {
    if (session_) {
      session_->Refresh();
      session_->Poll();
    }
    int64_t ms = MillisecondOfDay();
    int64_t tick = TickOfDay(ms);
    while (tick == last_tick_) {
      int64_t wait_ms = TickStartMs(tick + 1) - ms + 1;
      timespec pause{static_cast<time_t>(wait_ms / 1000),
                     static_cast<long>((wait_ms % 1000) * 1000000)};
      nanosleep(&pause, nullptr);
      ms = MillisecondOfDay();
      tick = TickOfDay(ms);
    }
    last_tick_ = tick;
    return TickHundredths(tick);
  }

 private:
  std::shared_ptr<Session> session_;
  int64_t last_tick_ = -1;
};

}  // namespace

bool OpenTerminal(TerminalConsole& console, std::string& error, const TextScreen* screen) {
  if (g_session && g_session->IsOpen()) {
    error = "the terminal is already in use";
    return false;
  }
  auto session = std::make_shared<Session>();
  if (!session->Open(error)) return false;
  session->Bind(screen);
  g_session = session;
  if (!g_exit_hook_registered) {
    g_exit_hook_registered = true;
    std::atexit(CloseAtExit);
  }
  console.display = std::make_unique<TerminalDisplay>(session);
  console.keyboard = std::make_unique<TerminalKeyboard>(session);
  console.clock = std::make_unique<RealClock>(session);
  return true;
}

void SetTerminalTitle(std::string_view text) {
  if (g_session) g_session->SetTitle(text);
}

void SetTerminalTap(TerminalTap* tap) {
  g_tap = tap;
}

void CloseTerminal() {
  if (g_session) {
    g_session->Close();
    g_session.reset();
  }
}

std::unique_ptr<Clock> MakeRealClock() {
  return std::make_unique<RealClock>(nullptr);
}

}  // namespace platform
