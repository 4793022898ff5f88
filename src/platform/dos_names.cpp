// DOS name rules: characters, 8.3 forms and the 11-position search form (see dos_names.h).
#include "platform/dos_names.h"

namespace platform::dos_names {

namespace {

constexpr uint8_t FoldByRule(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  // The CP437 letters whose capital is in the code page; the others (accented a, e, i, o, u
  // without a capital form) stay as they are rather than losing their accent.
  switch (c) {
    case 0x81:
      return 0x9A;  // u umlaut
    case 0x82:
      return 0x90;  // e acute
    case 0x84:
      return 0x8E;  // a umlaut
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    case 0x91:
      return 0x92;  // ae
    case 0x94:
      return 0x99;  // o umlaut
    case 0xA4:
      return 0xA5;  // n tilde
    default:
      return c;
  }
}

// Every character of every name is folded: a table answers.
constexpr std::array<uint8_t, 256> kFolded = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = FoldByRule(static_cast<uint8_t>(c));
  return table;
}();

}  // namespace

uint8_t FoldChar(uint8_t c) {
  return kFolded[c];
}

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(FoldChar(static_cast<uint8_t>(c)));
  return out;
}

// The letters of code page 437 above 127 (accented Latin, Greek, the ordinals); its box,
// block, currency and mathematical signs are no name characters.
constexpr bool IsCp437Letter(uint8_t c) {
  return (c >= 0x80 && c <= 0x9A) || (c >= 0x9F && c <= 0xA7) || (c >= 0xE0 && c <= 0xEB) ||
         c == 0xED || c == 0xEE || c == 0xFC;
}

namespace {

constexpr bool IsNameCharByRule(uint8_t c) {
  if (c >= 0x80) return IsCp437Letter(c);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '$':
    case '~':
    case '!':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Every name, typed or listed, is checked character by character: a table answers.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = IsNameCharByRule(static_cast<uint8_t>(c));
  return table;
}();

}  // namespace

bool IsNameChar(uint8_t c) {
  return kNameChars[c];
}

namespace {

bool IsPatternChar(uint8_t c, bool allow_wildcards) {
  return IsNameChar(c) || (allow_wildcards && (c == '*' || c == '?'));
}

}  // namespace

bool IsStrictShortName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME." on a host
  for (char c : base) {
    if (!IsNameChar(static_cast<uint8_t>(c))) return false;
  }
  for (char c : ext) {
    if (!IsNameChar(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

std::optional<std::string> StrictShortName(std::string_view name) {
  if (!IsStrictShortName(name)) return std::nullopt;
  return FoldName(name);
}

std::optional<std::string> TypedShortName(std::string_view name, bool allow_wildcards) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  for (char c : base) {
    if (!IsPatternChar(static_cast<uint8_t>(c), allow_wildcards)) return std::nullopt;
  }
  for (char c : ext) {
    if (!IsPatternChar(static_cast<uint8_t>(c), allow_wildcards)) return std::nullopt;
  }
  // DOS cuts over-long parts without complaint: README.TEXT opens README.TEX.
  char out[12];
  size_t size = 0;
  for (char c : base.substr(0, 8))
    out[size++] = static_cast<char>(FoldChar(static_cast<uint8_t>(c)));
  if (!ext.empty()) {
    out[size++] = '.';
    for (char c : ext.substr(0, 3))
      out[size++] = static_cast<char>(FoldChar(static_cast<uint8_t>(c)));
  }
  return std::string(out, size);
}

Fcb ToFcb(std::string_view name) {
  Fcb fcb;
  fcb.fill(' ');
  size_t i = 0;
  auto fill_part = [&](size_t first, size_t count) {
    size_t pos = 0;
    while (i < name.size() && name[i] != '.' && pos < count) {
      if (name[i] == '*') {
        while (pos < count) fcb[first + pos++] = '?';
        break;
      }
      fcb[first + pos++] = static_cast<char>(FoldChar(static_cast<uint8_t>(name[i])));
      ++i;
    }
    while (i < name.size() && name[i] != '.') ++i;  // the rest of the part is dropped
  };
  fill_part(0, 8);
  if (i < name.size() && name[i] == '.') {
    ++i;
    fill_part(8, 3);
  }
  return fcb;
}

Fcb DotEntryFcb(std::string_view dots) {
  Fcb fcb;
  fcb.fill(' ');
  for (size_t i = 0; i < dots.size() && i < 2; ++i) fcb[i] = '.';
  return fcb;
}

bool FcbMatches(const Fcb& pattern, const Fcb& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string FcbToName(const Fcb& fcb) {
  std::string out;
  for (size_t i = 0; i < 8 && fcb[i] != ' '; ++i) out += fcb[i];
  std::string ext;
  for (size_t i = 8; i < 11 && fcb[i] != ' '; ++i) ext += fcb[i];
  if (!ext.empty()) out += '.' + ext;
  return out;
}

}  // namespace platform::dos_names
