// The archive tool: command-tail parser, the two files, and the codec between them through its
// read and write callbacks. Messages are CP437 byte strings.
#include "unpack/archive/archive_tool.h"

#include <algorithm>
#include <string>

#include "unpack/archive/implode.h"

namespace archive {
namespace {

constexpr size_t kMaxName = 127;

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

// Source, target, then only switches and blanks; a switch ("/" and a letter) may stand
// anywhere, glued to a name or another switch. The first carriage return ends the tail.
bool ParseTail(std::string_view tail, Command& command) {
  size_t i = 0;
  auto at = [&](size_t k) { return k < tail.size() ? tail[k] : '\r'; };
  auto take_switch = [&]() {
    char letter = at(i + 1);
    i += 2;
    if (letter == 'M' || letter == 'm') {
      command.mute = true;
    } else if (letter == 'X' || letter == 'x') {
      command.expand = true;
    } else {
      return false;
    }
    return true;
  };
  // Collects one name; false on a usage error. `last` says whether a carriage return may end
  // it (only the target's).
  auto collect = [&](std::string& name, bool last, bool& tail_ended) {
    for (;;) {
      char c = at(i);
      if (c == '/') {
        if (!take_switch()) return false;
      } else if (c == ' ') {
        ++i;
        if (!name.empty()) return true;
      } else if (c == '\r') {
        tail_ended = true;
        return last && !name.empty();
      } else {
        if (name.size() == kMaxName) return false;
        name += c;
        ++i;
      }
    }
  };
  bool tail_ended = false;
  if (!collect(command.source, false, tail_ended)) return false;
  if (!collect(command.target, true, tail_ended)) return false;
  while (!tail_ended) {
    char c = at(i);
    if (c == '\r') {
      tail_ended = true;
    } else if (c == ' ') {
      ++i;
    } else if (c == '/') {
      if (!take_switch()) return false;
    } else {
      return false;
    }
  }
  return true;
}

void Message(ToolFiles& files, const Command& command, std::string_view text) {
  if (command.mute) return;
  std::string line = "\r\n";
  line += text;
  line += "\r\n";
  files.StandardOutput(line);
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
  int target = -1;
  if (files.Create(command.target, target) != 0) {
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
  int result = command.expand ? Explode(read, write)
                              : Implode(read, write, {LiteralCoding::kBinary, 4096, Level::kFast});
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
