// The key-script parser. Positions in error messages count lines and characters (not bytes)
// from 1, so they point where an editor shows the fault.
#include "platform/key_script.h"

#include <algorithm>
#include <array>

#include "platform/console.h"
#include "platform/cp437.h"

namespace platform {

namespace {

struct NamedKey {
  std::string_view name;
  int16_t code;
};

// Names are in capitals because Word compares them with the token after Upper. The function keys
// count downwards from F1, so F3 is key::kF1 - 2. FormatKeys searches the same table by code, and
// there the last match wins.
constexpr std::array<NamedKey, 29> kNamedKeys = {{
    {"ENTER", key::kEnter},
    {"ESC", key::kEsc},
    {"BACKSPACE", key::kBackspace},
    {"TAB", key::kTab},
    {"SPACE", 32},
    {"UP", key::kUp},
    {"DOWN", key::kDown},
    {"LEFT", key::kLeft},
    {"RIGHT", key::kRight},
    {"HOME", key::kHome},
    {"END", key::kEnd},
    {"PGUP", key::kPgUp},
    {"PGDN", key::kPgDn},
    {"INS", key::kIns},
    {"DEL", key::kDel},
    {"F1", key::kF1},
    {"F2", key::kF1 - 1},
    {"F3", key::kF1 - 2},
    {"F4", key::kF1 - 3},
    {"F5", key::kF1 - 4},
    {"F6", key::kF1 - 5},
    {"F7", key::kF1 - 6},
    {"F8", key::kF1 - 7},
    {"F9", key::kF1 - 8},
    {"F10", key::kF1 - 9},
    {"CTRL-C", kCtrlCKey},
    {"CTRL-BREAK", kCtrlBreakKey},
    {"CTRL-F4", key::kCtrlF4},
    {"CTRL-F5", key::kCtrlF5},
}};

// Only ASCII counts as space, so no byte of a longer UTF-8 character can end a token.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Changes ASCII letters only; other bytes, and so the length, stay as they were.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A token as an error message can show it on a terminal or in a CI log: control bytes as
// \xNN, and at most kShownCharacters characters of a runaway token.
std::string Shown(std::string_view token) {
  constexpr int kShownCharacters = 40;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  int characters = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(token[i]);
    bool continues = (byte & 0xC0) == 0x80;  // inside a UTF-8 character: never cut there
    // Only the first byte of a character is counted: the 41st character is replaced by "..." and
    // the 40 before it stay whole.
    if (!continues && characters++ == kShownCharacters) return out + "...";
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// Reads the script once, from front to back. After the byte-order mark only Take moves pos_, which
// keeps line_ and column_ in step with it. The first error stops the loop in Run.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  KeyScript Run() {
    KeyScript result;
    // Some editors start UTF-8 text with a byte-order mark; it is no key.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (error_.empty()) {
      SkipSpaceAndComments();
      if (pos_ >= text_.size()) break;
      int line = line_;
      int column = column_;
      if (text_[pos_] == '"') {
        String(result.keys);
      } else {
        Word(result.keys);
      }
      // Word stops only at white space, "#" or the end, so this catches what follows a string, as
      // in "dir"ENTER. The error points at the token's start. A comment may follow a token
      // directly.
      if (error_.empty() && pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '#') {
        Fail(line, column, "a token must be followed by white space");
      }
    }
    // A script with a fault yields no keys, not even those before it.
    if (!error_.empty()) result.keys.clear();
    result.error = error_;
    return result;
  }

 private:
  // Advances one UTF-8 character; false (with the error set) on malformed input.
  bool Take(char32_t& code_point) {
    int line = line_;
    int column = column_;
    if (!DecodeUtf8(text_, pos_, code_point)) {
      Fail(line, column, "the key script is not valid UTF-8");
      return false;
    }
    if (code_point == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return true;
  }

  // Returns at the first byte of a token, at the end of the text or on an error. The inner loop
  // leaves the newline for the outer one, which takes it as white space. Comments must be valid
  // UTF-8 too, since Take reads them.
  void SkipSpaceAndComments() {
    while (pos_ < text_.size() && error_.empty()) {
      char c = text_[pos_];
      char32_t ignored;
      if (IsSpace(c)) {
        Take(ignored);
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
          if (!Take(ignored)) return;
        }
      } else {
        return;
      }
    }
  }

  // An unclosed string is reported at its opening quote, a bad character or escape at its own
  // place.
  void String(std::vector<int16_t>& keys) {
    int line = line_;
    int column = column_;
    char32_t c;
    Take(c);  // the opening quote
    for (;;) {
      // Tested before Take, so the newline is not consumed and a string cannot run on into the
      // next line.
      if (pos_ >= text_.size() || text_[pos_] == '\n') {
        Fail(line, column, "the string has no closing quote on its line");
        return;
      }
      int char_line = line_;
      int char_column = column_;
      if (!Take(c)) return;
      if (c == '"') return;
      if (c == '\\') {
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\\')) {
          Fail(char_line, char_column, "only \\\" and \\\\ are escapes in a string");
          return;
        }
        if (!Take(c)) return;
      }
      int byte = UnicodeToCp437(c);
      // Zero is refused along with characters that have no code, because key code 0 is not a
      // character.
      if (byte <= 0) {
        Fail(char_line, char_column, "this character has no key in code page 437");
        return;
      }
      keys.push_back(static_cast<int16_t>(byte));
    }
  }

  // Tries the token as a key name, then as INSERT:N, then as 0xNN; whatever fits none of them is
  // an error. A quote inside a word is part of it and does not start a string.
  void Word(std::vector<int16_t>& keys) {
    int line = line_;
    int column = column_;
    size_t start = pos_;
    char32_t c;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '#') {
      if (!Take(c)) return;
    }
    std::string_view word = text_.substr(start, pos_ - start);
    std::string upper = Upper(word);
    for (const NamedKey& named : kNamedKeys) {
      if (named.name == upper) {
        keys.push_back(named.code);
        return;
      }
    }
    constexpr std::string_view kInsert = "INSERT:";
    // compare takes no more than the token has, so a shorter token simply differs.
    if (upper.compare(0, kInsert.size(), kInsert) == 0) {
      std::string_view digits = std::string_view(upper).substr(kInsert.size());
      // The length first: a long run of digits is refused before it could overflow.
      const bool valid = !digits.empty() && digits.size() <= 2 &&
                         std::all_of(digits.begin(), digits.end(),
                                     [](char digit) { return digit >= '0' && digit <= '9'; });
      int number = 0;
      for (char digit : valid ? digits : std::string_view()) number = number * 10 + (digit - '0');
      if (!valid || number < 1 || number > kMaxDisketteNumber) {
        Fail(line, column, "INSERT: takes a diskette number from 1 to 99");
        return;
      }
      // INSERT:5 is stored as -1000 - 5 = -1005, which InsertedDisketteNumber turns back into 5.
      keys.push_back(static_cast<int16_t>(kInsertDisketteBase - number));
      return;
    }
    // One or two digits are taken: 0xA and 0x0A are both 10, and 0x1B is 1 * 16 + 11 = 27.
    if (upper.size() >= 3 && upper.size() <= 4 && upper.compare(0, 2, "0X") == 0) {
      int value = 0;
      bool digits = true;
      for (size_t i = 2; i < upper.size(); ++i) {
        int digit = HexDigit(upper[i]);
        if (digit < 0) digits = false;
        // After a bad digit the value means nothing; it is used only while digits is true, and
        // otherwise the token falls through to the unknown-key message.
        value = value * 16 + digit;
      }
      // Code 0 can still be written, by the name CTRL-BREAK.
      if (digits && value == 0) {
        Fail(line, column, "0x00 is no key (it stands for no key waiting)");
        return;
      }
      if (digits) {
        keys.push_back(static_cast<int16_t>(value));
        return;
      }
    }
    // Most often text meant to be typed, written without its quotes.
    std::string quoted = "\"";
    // Quotes and backslashes are escaped so that the suggested string can be pasted into a script:
    // a"b is shown as "a\"b".
    for (char byte : Shown(word)) {
      if (byte == '"' || byte == '\\') quoted += '\\';
      quoted += byte;
    }
    quoted += '"';
    size_t characters = 0;
    // Continuation bytes are not counted, so a single accented letter of two bytes still gets the
    // message for one character.
    for (char byte : word) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    const bool one_character = characters == 1;
    Fail(line, column,
         "unknown key '" + Shown(word) + "' (" +
             (one_character ? "a typed character is written " : "typed text is written ") + quoted +
             ")");
  }

  void Fail(int line, int column, const std::string& what) {
    // The first error stays; a later call changes nothing.
    if (error_.empty()) error_ = std::to_string(line) + ":" + std::to_string(column) + ": " + what;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  std::string error_;
};

}  // namespace

// The text need only last for this call: the result holds copies.
KeyScript ParseKeyScript(std::string_view text) {
  return Parser(text).Run();
}

// Gathers neighbouring characters in run and writes them as one string as soon as a code of
// another kind, or the end, comes up; that keeps the tokens in the order of the keys.
std::string FormatKeys(const std::vector<int16_t>& keys, int& unwritten) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string run;  // the string being gathered, without its quotes
  std::string lost;
  unwritten = 0;
  auto token = [&out](std::string_view text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  auto end_run = [&] {
    // Without this, two named keys in a row would get an empty string between them.
    if (run.empty()) return;
    token("\"" + run + "\"");
    run.clear();
  };
  for (int16_t code : keys) {
    // Characters a reader can see go into strings; the blank too, unless it stands alone.
    if (code >= 0x20 && code < 0x7F) {
      if (code == '"' || code == '\\') run += '\\';
      run += static_cast<char>(code);
      continue;
    }
    // 0xFF is left out here: it is a no-break space in code page 437, which a reader could not
    // tell from a blank, so it is written as 0xFF.
    if (code >= 0x80 && code < 0xFF) {
      AppendUtf8(run, Cp437ToUnicode(static_cast<uint8_t>(code)));
      continue;
    }
    end_run();
    std::string_view name;
    for (const NamedKey& named : kNamedKeys) {
      if (named.code == code && named.name != "SPACE") name = named.name;
    }
    if (!name.empty()) {
      token(name);
    } else if (int number = InsertedDisketteNumber(code)) {
      token("INSERT:" + std::to_string(number));
    } else if (code > 0 && code <= 0xFF) {
      token(std::string("0x") + kHex[code >> 4] + kHex[code & 15]);
    } else {
      ++unwritten;
      lost += (lost.empty() ? "" : " ") + std::to_string(code);
    }
  }
  end_run();
  // The comment has to come last, as "#" would swallow tokens after it on the line.
  if (!lost.empty()) token("# keys with no name left out: " + lost);
  return out;
}

}  // namespace platform
