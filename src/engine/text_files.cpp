// Text files 1..15 over DOS handles. An input file is read ahead in blocks into its buffer in
// State::text_files; lines end at CR (an LF right after it belongs to the line end). Output
// lines go straight to the handle, so a full disk shows on the line that did not fit.
#include "engine/text_files.h"

#include "engine/errors.h"

namespace engine {

namespace {

constexpr uint32_t kReadBlockBytes = 4096;
constexpr uint8_t kExistsMask = 0x27;

TextFile* OpenFile(State& state, int number) {
  if (number < 1 || number > 15) return nullptr;
  TextFile& file = state.text_files[number];
  return file.open ? &file : nullptr;
}

// Reads the next block; false at the end of the file or on an error (recorded).
bool Refill(State& state, TextFile& file) {
  if (file.host_eof) return false;
  file.buffer.resize(kReadBlockBytes);
  uint32_t done = 0;
  int e = state.pc->dos.Read(file.handle, file.buffer.data(), kReadBlockBytes, done);
  file.buffer.resize(e == 0 ? done : 0);
  file.buffer_pos = 0;
  if (e != 0) RecordError(state, e);
  if (e != 0 || done == 0) {
    file.host_eof = true;
    return false;
  }
  return true;
}

// A longer line than max_bytes is not read whole: false, the file left at its first byte too
// many.
bool ReadLineWithin(State& state, int number, size_t max_bytes, std::string& line,
                    std::string& line_end) {
  ClearLastError(state);
  line.clear();
  line_end.clear();
  TextFile* file = OpenFile(state, number);
  if (!file || file->output) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return true;
  }
  for (;;) {
    if (file->buffer_pos == file->buffer.size() && !Refill(state, *file)) break;
    auto c = static_cast<char>(file->buffer[file->buffer_pos]);
    if (c != '\r' && line.size() == max_bytes) return false;
    ++file->buffer_pos;
    if (c == '\r') {
      line_end += '\r';
      if (file->buffer_pos == file->buffer.size()) Refill(state, *file);
      if (file->buffer_pos < file->buffer.size() && file->buffer[file->buffer_pos] == '\n') {
        ++file->buffer_pos;
        line_end += '\n';
      }
      break;
    }
    line += c;
  }
  return true;
}

// Enough to tell how a file's lines end without reading a boot file of any size whole.
constexpr uint32_t kConventionProbeBytes = 65536;

}  // namespace

bool FileExists(State& state, std::string_view name_or_pattern) {
  ClearLastError(state);
  platform::DosFindRecord record;
  int e = state.pc->dos.FindFirst(name_or_pattern, kExistsMask, record);
  // No match is the answer, not a failure: callers take a non-zero ErrorCode after it for a
  // place that cannot be searched (a drive not ready, a missing directory or drive).
  if (e != platform::dos_error::kFileNotFound && e != platform::dos_error::kNoMoreFiles) {
    RecordError(state, e);
  }
  return e == 0;
}

void OpenTextFile(State& state, std::string_view name, char mode, int number) {
  ClearLastError(state);
  if (number < 1 || number > 15) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return;
  }
  TextFile& file = state.text_files[number];
  if (file.open) {
    RecordError(state, platform::dos_error::kFileAlreadyOpen);
    return;
  }
  int handle = -1;
  int e = 0;
  bool output = false;
  if (mode == 'I' || mode == 'i') {
    e = state.pc->dos.Open(name, platform::open_mode::kRead, handle);
  } else if (mode == 'O' || mode == 'o') {
    e = state.pc->dos.Create(name, 0, handle);
    output = true;
  } else if (mode == 'N' || mode == 'n') {
    e = state.pc->dos.CreateNew(name, 0, handle);
    output = true;
  } else {
    e = platform::dos_error::kInvalidFunction;
  }
  if (e != 0) {
    RecordError(state, e);
    return;
  }
  file = TextFile{};
  file.open = true;
  file.output = output;
  file.handle = handle;
}

std::string ReadLine(State& state, int number) {
  std::string line;
  std::string line_end;
  ReadLineWithin(state, number, std::string::npos, line, line_end);
  return line;
}

LineRead NextLine(State& state, int number, std::string& line, std::string& line_end,
                  size_t max_bytes) {
  line.clear();
  line_end.clear();
  const bool at_end = AtEndOfFile(state, number);
  if (ErrorCode(state) != 0) return LineRead::kFailed;
  if (at_end) return LineRead::kEnd;
  const bool whole = ReadLineWithin(state, number, max_bytes, line, line_end);
  if (ErrorCode(state) != 0) return LineRead::kFailed;
  return whole ? LineRead::kLine : LineRead::kTooLong;
}

void CopyRestOfFile(State& state, int from, int to) {
  ClearLastError(state);
  TextFile* in = OpenFile(state, from);
  TextFile* out = OpenFile(state, to);
  if (!in || in->output || !out || !out->output) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return;
  }
  // One block at a time, so the length of what is copied costs no memory.
  while (in->buffer_pos < in->buffer.size() || Refill(state, *in)) {
    std::string_view block(reinterpret_cast<const char*>(in->buffer.data()) + in->buffer_pos,
                           in->buffer.size() - in->buffer_pos);
    in->buffer_pos = in->buffer.size();
    WriteText(state, to, block);
    if (state.LastError != 0) return;
  }
}

bool AtEndOfFile(State& state, int number) {
  ClearLastError(state);
  TextFile* file = OpenFile(state, number);
  if (!file || file->output) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return true;
  }
  if (file->buffer_pos < file->buffer.size()) return false;
  return !Refill(state, *file);
}

void WriteLine(State& state, int number, std::string_view text) {
  std::string bytes(text);
  bytes += "\r\n";
  WriteText(state, number, bytes);
}

void WriteText(State& state, int number, std::string_view bytes) {
  ClearLastError(state);
  TextFile* file = OpenFile(state, number);
  if (!file || !file->output) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return;
  }
  uint32_t done = 0;
  int e =
      state.pc->dos.Write(file->handle, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (e != 0) {
    RecordError(state, e);
  } else if (done < bytes.size()) {
    RecordError(state, platform::dos_error::kDiskFull);
  }
}

void CloseTextFile(State& state, int number) {
  ClearLastError(state);
  TextFile* file = OpenFile(state, number);
  if (!file) {
    RecordError(state, platform::dos_error::kInvalidHandle);
    return;
  }
  int e = state.pc->dos.Close(file->handle);
  *file = TextFile{};
  RecordError(state, e);
}

bool IsBlankOrNul(char c) {
  return c == ' ' || c == '\0';
}

std::string_view TrimTrailingBlanksAndNuls(std::string_view text) {
  while (!text.empty() && IsBlankOrNul(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanksAndNuls(std::string_view text) {
  text = TrimTrailingBlanksAndNuls(text);
  while (!text.empty() && IsBlankOrNul(text.front())) text.remove_prefix(1);
  return text;
}

std::string RemoveCtrlZ(std::string line) {
  size_t ctrl_z = line.find('\x1A');
  if (ctrl_z != std::string::npos) line.erase(ctrl_z, 1);
  return line;
}

void WarnAboutHostConventions(State& state, std::string_view dos_path) {
  if (!state.host_warning) return;
  int handle = -1;
  // A file that cannot be read gets its own message from whoever reads it next.
  if (state.pc->dos.Open(dos_path, platform::open_mode::kRead, handle) != 0) return;
  std::string start(kConventionProbeBytes, '\0');
  uint32_t done = 0;
  int e = state.pc->dos.Read(handle, start.data(), kConventionProbeBytes, done);
  state.pc->dos.Close(handle);
  if (e != 0) return;
  start.resize(done);
  bool byte_order_mark = start.starts_with("\xEF\xBB\xBF");
  bool lf_alone = start.find('\n') != std::string::npos && start.find('\r') == std::string::npos;
  if (!byte_order_mark && !lf_alone) return;
  std::string found, fix;
  if (byte_order_mark) {
    found = "starts with a UTF-8 byte-order mark, which DOS reads as three characters";
    fix = "save it as CP437 without one";
  }
  if (lf_alone) {
    if (!found.empty()) found += ", and ";
    if (!fix.empty()) fix += " and ";
    found += "has line ends of LF alone, which DOS does not take for line ends";
    fix += "convert it with unix2dos";
  }
  state.host_warning(std::string(dos_path), found + " (" + fix + ")");
}

}  // namespace engine
