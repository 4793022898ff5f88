// LANGUAGE, the choice of a localized text and the answer letters of yes/no questions.
#include "engine/languages.h"

#include <array>

#include "engine/commands.h"
#include "engine/core.h"

namespace engine {

namespace {

// Turns a language name into the number kept in LanguageId, by which message versions and answer
// letters are then picked. The order here and in kYesNoLetters must follow the enumerators,
// because the position itself is the id.
constexpr std::array<std::string_view, 6> kLanguageNames = {
    "ENGLISH", "FRENCH", "GERMAN", "SPANISH", "DANISH", "DUTCH",
};

constexpr std::array<YesNoLetters, 6> kYesNoLetters = {{
    {"Yy", "Nn"},
    {"Oo", "Nn"},
    {"Jj", "Nn"},
    {"Ss", "Nn"},
    {"Jj", "Nn"},
    {"Jj", "Nn"},
}};

}  // namespace

std::string_view Select(const LocalizedText& text, int16_t language_id) {
  switch (language_id) {
    case kFrench:
      return text.french;
    case kGerman:
      return text.german;
    case kSpanish:
      return text.spanish;
    case kDanish:
      return text.danish;
    case kDutch:
      return text.dutch;
    default:
      return text.english;
  }
}

YesNoLetters YesNoKeys(int16_t language_id) {
  // The id comes in as a plain number, so it is checked before it is used as an index; -1 or 6
  // gives the English letters.
  if (language_id < 0 || language_id >= static_cast<int16_t>(kYesNoLetters.size())) {
    return kYesNoLetters[kEnglish];
  }
  return kYesNoLetters[language_id];
}

std::optional<int16_t> LanguageFromName(std::string_view name) {
  const std::string folded = FoldUpper(name);
  for (size_t i = 0; i < kLanguageNames.size(); ++i) {
    // "german" is folded to GERMAN and found at position 2, which is kGerman.
    if (kLanguageNames[i] == folded) return static_cast<int16_t>(i);
  }
  return std::nullopt;
}

void HandleLanguage(State& state) {
  std::optional<int16_t> language = LanguageFromName(state.ArgList[0]);
  // An unknown name ends the run here, before the empty optional would be read.
  if (!language) FatalOnLine(state, "Invalid language on line ");
  state.LanguageId = *language;
}

}  // namespace engine
