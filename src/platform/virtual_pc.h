// The virtual PC the installer runs on: DOS kernel and drives, environment, memory, screen
// memory, console backends, the machine profile that the start-up measurements read, the
// printer, the run log and standard output. One aggregate, so a test builds a fresh machine
// with temporary drives, scripted keys and a virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command_interpreter.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/environment.h"
#include "platform/text_screen.h"

namespace platform {

// What the one-time measurements at start-up find (filrun --video, --cpu, --dos, --memory,
// --mouse).
struct MachineProfile {
  int adapter_class = 7;  // VGA with a colour display
  int cpu_type = 386;
  int dos_version = 622;  // major * 100 + minor
  int memory_kb = 640;
  bool mouse_present = false;
  int mouse_version = 0;  // major * 100 + minor
};

// The display class that start-up measures. There is no adapter to probe: the class comes from
// the profile, and a value outside the table falls back to a VGA with a colour display.
inline int16_t MeasureDisplay(const MachineProfile& machine) {
  if (machine.adapter_class < 1 || machine.adapter_class > 11) return 7;
  return static_cast<int16_t>(machine.adapter_class);
}

// The first parallel printer: not ready, a host file the lines are appended to, or a command
// (run without a shell) that receives one job per PRINT on its standard input.
struct PrinterSetting {
  enum class Kind { kNone, kFile, kCommand } kind = Kind::kNone;
  std::string target;  // host file, or the command line
};

// The BIOS keyboard type-ahead buffer: 16 two-byte slots (character, scan code) used as a
// ring from head to tail, so at most 15 keystrokes wait in it. RUN leaves its program name
// there for the command interpreter that runs after the installer.
struct TypeAheadBuffer {
  static constexpr int kSlots = 16;
  std::array<uint16_t, kSlots> slots{};
  int head = 0;
  int tail = 0;

  // The characters waiting, in order.
  std::string Characters() const {
    std::string out;
    for (int i = head; i != tail; i = (i + 1) % kSlots) {
      out += static_cast<char>(slots[static_cast<size_t>(i)] & 0xFF);
    }
    return out;
  }
};

struct VirtualPc {
  Dos dos;
  Environment env;
  Memory memory;
  TextScreen screen;
  MachineProfile machine;
  PrinterSetting printer;

  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Recorder> recorder;  // may be null
  // COMSPEC's program for SHELL; null when there is none to start.
  std::unique_ptr<CommandInterpreter> command_interpreter;
  TypeAheadBuffer type_ahead;
  bool reboot_requested = false;  // REBOOT ended the run
  // Counts the diskette changes the user made by hand (INSERT:N, Ctrl-F4), so that a prompt
  // can tell whether the diskette in the drive is the user's choice.
  int diskettes_changed_by_hand = 0;
  // Told of each diskette prompt with the diskette it asks for, as it appears and at each
  // Enter on it (before the diskette is looked at), and with 0 once it is answered: the front
  // end looks for the diskette set again and tells the user what is missing. May be null.
  std::function<void(int wanted)> diskette_prompt;

  // The installer's standard output (fatal messages, the bell in a terminal); tests capture it.
  std::function<void(std::string_view bytes)> standard_output;
  // Plain-text log of what the run did (--log); may be null.
  std::function<void(std::string_view line)> log;

  void Log(std::string_view line) const {
    if (log) log(line);
  }
  // Lets the display show the screen memory: before the installer waits, and while it works
  // without waiting.
  void Present() {
    if (display) display->Present(screen);
  }
  void WriteStandardOutput(std::string_view bytes) const {
    if (standard_output) standard_output(bytes);
  }
};

}  // namespace platform
