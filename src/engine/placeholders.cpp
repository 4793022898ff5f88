// SubstitutePlaceholders: "~" and one character stand for a value of the shared state. Kinds
// are processed in a fixed order, each over the whole current text, so a replacement may hold
// a later kind (which is then replaced) but an earlier one stays literal.
#include <string>

#include "engine/core.h"

namespace engine {

namespace {

std::string WithoutLastCharacter(std::string_view text) {
  return std::string(text.substr(0, text.empty() ? 0 : text.size() - 1));
}

// Every occurrence of `placeholder`, searching on after each inserted text: a replacement that
// holds (or with its surroundings forms) the same placeholder must not be replaced again, or
// the substitution would never end.
void ReplaceAll(std::string& text, std::string_view placeholder, std::string_view replacement) {
  size_t from = 0;
  for (;;) {
    size_t found = text.find(placeholder, from);
    if (found == std::string::npos) return;
    text.replace(found, placeholder.size(), replacement);
    from = found + replacement.size();
  }
}

}  // namespace

void SubstitutePlaceholders(const State& state, std::string& text) {
  if (text.find('~') == std::string::npos) return;
  ReplaceAll(text, "~0", WithoutLastCharacter(state.ProgramDir));
  ReplaceAll(text, "~1", state.TargetDrive + ":");
  ReplaceAll(text, "~2", WithoutLastCharacter("\\" + state.TargetPath));
  ReplaceAll(text, "~3", WithoutLastCharacter(state.BootDrive));
  for (int letter = 0; letter < 26; ++letter) {
    const std::string& value = state.ScriptVariables[letter];
    const char capital[] = {'~', static_cast<char>('A' + letter), '\0'};
    const char small[] = {'~', static_cast<char>('a' + letter), '\0'};
    ReplaceAll(text, capital, value);
    ReplaceAll(text, small, value);
  }
}

}  // namespace engine
