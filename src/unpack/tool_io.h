// What the two embedded tools share: the file interface they get from their operating system,
// their message frame, and the command-tail scanner (names and "/" switches, up to the first
// carriage return). Header-only, so the tools' libraries stay free of the interpreter's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace unpack {

// Names are DOS names; results are DOS error codes (0 = success). Create makes a file with
// normal attributes or truncates an existing one.
class ToolFiles {
 public:
  virtual ~ToolFiles() = default;
  virtual int OpenForRead(std::string_view dos_name, int& handle) = 0;
  virtual int Create(std::string_view dos_name, int& handle) = 0;
  virtual int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) = 0;
  virtual int Close(int handle) = 0;
  // True when both names lead to one file (by its identity, so links and case variants count):
  // creating the one would truncate the other.
  virtual bool SameFile(std::string_view a, std::string_view b) = 0;
  virtual void StandardOutput(std::string_view bytes) = 0;
};

// Every message is CR LF, the text, CR LF; a muted tool prints nothing.
inline void ToolMessage(ToolFiles& files, bool mute, std::string_view text) {
  if (mute) return;
  std::string line = "\r\n";
  line += text;
  line += "\r\n";
  files.StandardOutput(line);
}

// Reads a tail the tools' way: a switch is "/" and the letter after it, anywhere, glued to a
// name or another switch; `take_switch(letter)` says whether the letter is known. A blank ends
// a name once it has a character; the first carriage return (or the end) ends the tail.
template <typename TakeSwitch>
class TailScanner {
 public:
  static constexpr size_t kMaxName = 127;

  TailScanner(std::string_view tail, TakeSwitch take_switch)
      : tail_(tail), take_switch_(take_switch) {}

  // Collects the next name; false on a usage error (an unknown switch, a name over 127
  // characters, or the tail ending before the name when `may_end_tail` is false or the name
  // is still empty).
  bool Name(std::string& name, bool may_end_tail) {
    for (;;) {
      char c = At(i_);
      if (c == '/') {
        if (!Switch()) return false;
      } else if (c == ' ') {
        ++i_;
        if (!name.empty()) return true;
      } else if (c == '\r') {
        ended_ = true;
        return may_end_tail && !name.empty();
      } else {
        if (name.size() == kMaxName) return false;
        name += c;
        ++i_;
      }
    }
  }

  // After the last name only switches and blanks may follow.
  bool OnlySwitchesLeft() {
    while (!ended_) {
      char c = At(i_);
      if (c == '\r') {
        ended_ = true;
      } else if (c == ' ') {
        ++i_;
      } else if (c == '/') {
        if (!Switch()) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  char At(size_t k) const { return k < tail_.size() ? tail_[k] : '\r'; }
  bool Switch() {
    char letter = At(i_ + 1);
    i_ += 2;
    return take_switch_(letter);
  }

  std::string_view tail_;
  TakeSwitch take_switch_;
  size_t i_ = 0;
  bool ended_ = false;
};

}  // namespace unpack
