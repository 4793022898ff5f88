// The archive tool: command-tail parser, the two files, and the codec between them through its
// read and write callbacks. Messages are CP437 byte strings.
#include "unpack/archive/archive_tool.h"

#include <algorithm>
#include <string>

#include "unpack/archive/implode.h"

namespace archive {
namespace {

constexpr std::string_view kUsage =
    "\r\n"
    "ZIP d:path\\file d:path\\file /X /M\r\n"
    "    \xB3           \xB3           \xB3  \xB3\r\n"
    "    \xB3           \xB3           \xB3  \xC0 Mute.\r\n"
    "    \xB3           \xB3           \xB3\r\n"
    "    \xB3           \xB3           \xC0 Expand.\r\n"
    "    \xB3           \xB3\r\n"
    "    \xB3           \xC0 Target file.\r\n"
    "    \xB3\r\n"
    "    \xC0 Source file.\r\n";

struct Command {
  std::string source;
  std::string target;
  bool expand = false;
  bool mute = false;
};

// Source, target, then only switches and blanks.
bool ParseTail(std::string_view tail, Command& command) {
  unpack::TailScanner scanner(tail, [&command](char letter) {
    if (letter == 'M' || letter == 'm') {
      command.mute = true;
    } else if (letter == 'X' || letter == 'x') {
      command.expand = true;
    } else {
      return false;
    }
    return true;
  });
  return scanner.Name(command.source, false) && scanner.Name(command.target, true) &&
         scanner.OnlySwitchesLeft();
}

void Message(ToolFiles& files, const Command& command, std::string_view text) {
  unpack::ToolMessage(files, command.mute, text);
}

}  // namespace

int RunArchiveTool(std::string_view command_tail, ToolFiles& files) {
  Command command;
  if (!ParseTail(command_tail, command)) {
    Message(files, command, kUsage);
    return kExitUsage;
  }
  int source = -1;
  if (files.OpenForRead(command.source, source) != 0) {
    Message(files, command, "Source open failure.");
    return kExitSourceOpen;
  }
  // Creating the source as the target would truncate it before a byte is read.
  int target = -1;
  if (files.SameFile(command.source, command.target) || files.Create(command.target, target) != 0) {
    Message(files, command, "Target open failure.");
    files.Close(source);
    return kExitTargetOpen;
  }
  ReadCallback read = [&](uint8_t* buffer, size_t count) -> long {
    uint32_t done = 0;
    uint32_t asked = static_cast<uint32_t>(std::min<size_t>(count, 0x10000));
    if (files.Read(source, buffer, asked, done) != 0) return -1;
    return static_cast<long>(std::min(done, asked));
  };
  // A short write means a full disk: taken as a write error, so a cut-off file is never
  // reported as expanded.
  WriteCallback write = [&](const uint8_t* data, size_t count) {
    while (count > 0) {
      uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count, 0x10000));
      uint32_t done = 0;
      if (files.Write(target, data, piece, done) != 0 || done != piece) return false;
      data += piece;
      count -= piece;
    }
    return true;
  };
  int result = command.expand
                   ? Explode(read, write)
                   : Implode(read, write, {LiteralCoding::kBinary, 4096, Level::kDefault});
  int exit_code = kExitDone;
  if (result == kReadFailed) {
    Message(files, command, "Error reading.");
    exit_code = kExitReadError;
  } else if (result == kWriteFailed) {
    Message(files, command, "Error writing.");
    exit_code = kExitWriteError;
  } else if (result != kOk) {
    Message(files, command, "Compress or Expand failure.");
    exit_code = kExitCodecFailure;
  }
  files.Close(target);
  files.Close(source);
  return exit_code;
}

}  // namespace archive
