// The six languages of the installer's messages. A LocalizedText holds one message in all six
// versions (CP437 bytes); the version is chosen from LanguageId each time the message is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

enum LanguageId : int16_t {
  kEnglish = 0,
  kFrench = 1,
  kGerman = 2,
  kSpanish = 3,
  kDanish = 4,
  kDutch = 5,
};

struct LocalizedText {
  std::string_view english;
  std::string_view french;
  std::string_view german;
  std::string_view spanish;
  std::string_view danish;
  std::string_view dutch;
};

// The version for this LanguageId (English for a value outside 0..5, which LANGUAGE never sets).
std::string_view Select(const LocalizedText& text, int16_t language_id);

// The capital and small letter that answer yes, and those that answer no.
struct YesNoLetters {
  std::string_view yes;
  std::string_view no;
};
YesNoLetters YesNoKeys(int16_t language_id);

// LanguageId of a LANGUAGE argument (a-z folded first); nullopt for an unknown name.
std::optional<int16_t> LanguageFromName(std::string_view name);

}  // namespace engine
