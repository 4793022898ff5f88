// The interpreter's shared global state: one aggregate, every member at its start value.
// Handlers are plain functions over it. Members that the design names keep those names;
// the rest are lower_snake_case.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/virtual_pc.h"

namespace engine {

inline constexpr int kMaxScriptLines = 400;
inline constexpr int kMaxArguments = 10;
inline constexpr int kMaxWindows = 12;        // stack slots 1..12
inline constexpr int kMaxScriptWindows = 10;  // WINOPEN's limit; 11 and 12 are for boxes
// The largest text area of a script's window: 74 columns inside frame and margins on 80, 22 rows
// inside frame and shadow above the bottom line.
inline constexpr int kMaxWindowWidth = 74;
inline constexpr int kMaxWindowHeight = 22;
inline constexpr size_t kCallStackLimit = 10000;

struct WindowRecord {
  int16_t column = 0;  // top-left cell of the frame
  int16_t row = 0;
  int16_t width = 0;  // text area
  int16_t height = 0;
  std::vector<uint8_t> background;  // (width + 6) x (height + 3) cells beneath the window
};

// The shared message position and colour of message boxes, quit questions, diskette prompts
// and progress boxes.
struct MessageSettings {
  int16_t column = 0;
  int16_t row = 0;
  int16_t colour = 0;
};

// An open text file (numbers 1..15).
struct TextFile {
  bool open = false;
  bool output = false;
  int handle = -1;
  std::vector<uint8_t> buffer;  // read-ahead of an input file
  size_t buffer_pos = 0;
  bool host_eof = false;
};

struct State {
  platform::VirtualPc* pc = nullptr;

  // Script and interpreter.
  std::vector<std::string> InstallScript;  // line n is InstallScript[n - 1]
  int16_t CurrentLine = 0;
  std::vector<int16_t> CallStack;
  std::array<std::string, kMaxArguments> ArgList{};
  int ArgCount = 0;
  std::string ScriptPath;

  // Results.
  int16_t AnswerFlag = -1;
  int16_t FailFlag = -1;
  int16_t LastError = 0;

  // Paths.
  std::string ProgramDir;  // with trailing "\"
  std::string BootDrive;   // "C:\" or "\"
  std::string TargetDrive = "C";
  std::string TargetPath;  // empty or ending in "\"
  std::array<std::string, 26> ScriptVariables{};

  // Languages.
  int16_t LanguageId = 0;

  // Windows and UI switches.
  int16_t WindowDepth = 0;
  std::array<WindowRecord, kMaxWindows + 1> WindowStack{};  // record 0 is never written
  int16_t BorderStyle = 1;
  bool ShadowFlag = false;
  bool TelescopeFlag = true;
  bool BeepFlag = false;
  bool PromptFlag = true;
  MessageSettings message;

  // Installation.
  int32_t SpaceRequired = 0;
  int16_t DiskNumber = 1;
  std::string CheckFile;

  // One-time measurements of the machine.
  int16_t MemorySize = 0;
  int16_t AdapterClass = 0;
  int16_t CpuType = 0;
  int16_t DosVersion = 0;
  bool MousePresent = false;
  int16_t MouseVersion = 0;

  // Services.
  std::array<TextFile, 16> text_files{};  // index 1..15
  // Advice for whoever runs the installer about a host file it reads (line ends, encoding); the
  // installer never sees it: the DOS path of the file and what was found. Unset, nothing is
  // said.
  std::function<void(const std::string& dos_path, const std::string& finding)> host_warning;
  bool handlers_installed = false;

  // Bounds of the run (filrun --max-lines) and why it was stopped early, for the launcher.
  int64_t max_lines = 0;  // 0: no bound
  int64_t lines_run = 0;
  std::string stop_message;
};

}  // namespace engine
