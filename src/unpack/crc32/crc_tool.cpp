// The CRC32 tool: command-tail parser, the read loop over a 32768-byte buffer, and the report
// through the parent's environment. Messages are CP437 byte strings.
#include "unpack/crc32/crc_tool.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "unpack/crc32/crc32.h"

namespace crc32 {
namespace {

constexpr uint32_t kReadBytes = 32768;
constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::string_view kUsage =
    "\r\n"
    "CRC32 d:path\\file /E /M\r\n"
    "      \xB3           \xB3  \xB3\r\n"
    "      \xB3           \xB3  \xC0 Mute.\r\n"
    "      \xB3           \xB3\r\n"
    "      \xB3           \xC0 Store the result in the\r\n"
    "      \xB3             environment variable\r\n"
    "      \xB3             named CRC=00000000\r\n"
    "      \xB3\r\n"
    "      \xC0 File.\r\n";

// Filled in as the tail is scanned, so a /M met before a mistake already counts when the usage
// text is sent.
struct Command {
  std::string name;
  bool mute = false;
  bool environment = false;
};

// The name, then only switches and blanks.
bool ParseTail(std::string_view tail, Command& command) {
  // Switch letters are taken in either case; returning false refuses any other letter.
  unpack::TailScanner scanner(tail, [&command](char letter) {
    if (letter == 'M' || letter == 'm') {
      command.mute = true;
    } else if (letter == 'E' || letter == 'e') {
      command.environment = true;
    } else {
      return false;
    }
    return true;
  });
  return scanner.Name(command.name, true) && scanner.OnlySwitchesLeft();
}

void Message(ToolFiles& files, const Command& command, std::string_view text) {
  unpack::ToolMessage(files, command.mute, text);
}

}  // namespace

bool StoreInEnvironment(std::span<uint8_t> environment, std::string_view digits) {
  size_t i = 0;
  // An empty entry, which is a zero byte where a name would begin, ends the block; the size check
  // ends a block that lacks one.
  while (i < environment.size() && environment[i] != 0) {
    size_t end = i;
    while (end < environment.size() && environment[end] != 0) ++end;
    // Compared at the start of an entry and in capitals only, so "MYCRC=" or "crc=" does not
    // match.
    if (end - i >= 4 && std::memcmp(&environment[i], "CRC=", 4) == 0) {
      // For "CRC=00000000" the entry is 12 bytes long, which leaves 8 for the value, and eight
      // digits just fit. A longer value keeps its remaining characters, as no entry is moved or
      // resized.
      if (end - (i + 4) < digits.size()) return false;
      std::memcpy(&environment[i + 4], digits.data(), digits.size());
      return true;
    }
    i = end + 1;
  }
  return false;
}

int RunCrcTool(std::string_view command_tail, ToolFiles& files,
               std::span<uint8_t> parent_environment) {
  Command command;
  if (!ParseTail(command_tail, command)) {
    Message(files, command, kUsage);
    return kExitUsage;
  }
  int handle = -1;
  if (files.OpenForRead(command.name, handle) != 0) {
    Message(files, command, "Open failure.");
    return kExitOpenFailed;
  }
  std::vector<uint8_t> buffer(kReadBytes);
  uint32_t crc_register = kPreset;
  for (;;) {
    uint32_t done = 0;
    // The file is closed on this path too, before the exit code is returned.
    if (files.Read(handle, buffer.data(), kReadBytes, done) != 0) {
      Message(files, command, "Read failure.");
      files.Close(handle);
      return kExitReadFailed;
    }
    // A successful read of 0 bytes is the end of the file. An empty file leaves the register at
    // its preset, which inverts to CRC=00000000.
    if (done == 0) break;
    // The limit keeps Update inside the buffer whatever count the read reports.
    crc_register = Update(crc_register, buffer.data(), std::min(done, kReadBytes));
  }
  char digits[9];
  uint32_t crc = ~crc_register;
  // Takes four bits at a time from the top, shifting by 28, 24 and so on down to 0, so leading
  // zeros are kept: 0xABCD becomes "0000ABCD".
  for (int i = 0; i < 8; ++i) digits[i] = kHexDigits[(crc >> (28 - 4 * i)) & 15];
  digits[8] = 0;
  Message(files, command, std::string("CRC=") + digits);
  // The result is ignored: without a fitting CRC= entry the tool still ends with kExitDone. The
  // view leaves out the closing zero, so only the eight digits are copied.
  if (command.environment) StoreInEnvironment(parent_environment, std::string_view(digits, 8));
  files.Close(handle);
  return kExitDone;
}

}  // namespace crc32
