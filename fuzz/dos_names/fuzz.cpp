// The DOS name rules meet every name a script, a container or a host directory can bring:
// any bytes must give a name or "no name", never a crash, and the forms must agree with each
// other. Input: a name, and after the first NUL byte a search pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos_names.h"

namespace names = platform::dos_names;

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view name = input.substr(0, split);
  const std::string_view pattern =
      split == std::string_view::npos ? std::string_view("*.*") : input.substr(split + 1);

  const std::string folded = names::FoldName(name);
  Check(folded.size() == name.size());
  Check(names::FoldName(folded) == folded);

  // A strict name is already canonical: folding, typing and the 11-position form keep it.
  if (const auto strict = names::StrictShortName(name)) {
    Check(!strict->empty() && strict->size() <= 12);
    Check(names::StrictShortName(*strict) == strict);
    Check(names::FoldName(*strict) == *strict);
    Check(names::TypedShortName(*strict, false) == strict);
    Check(names::FcbToName(names::ToFcb(*strict)) == *strict);
    Check(names::FcbMatches(names::ToFcb("*.*"), names::ToFcb(*strict)));
    Check(names::FcbMatches(names::ToFcb(*strict), names::ToFcb(*strict)));
  }

  // What DOS makes of a typed name is a name it would make again, and wildcards appear only
  // where they were allowed.
  if (const auto typed = names::TypedShortName(name, false)) {
    Check(!HasWildcard(*typed));
    Check(names::TypedShortName(*typed, false) == typed);
    Check(names::FcbToName(names::ToFcb(*typed)) == *typed);
  }
  if (const auto typed = names::TypedShortName(name, true)) {
    Check(names::TypedShortName(*typed, true) == typed);
  }

  // Matching is position by position, "?" matching anything; a pattern always matches the
  // name it was made from, and the 11-position form is folded already.
  const names::Fcb fcb_pattern = names::ToFcb(pattern);
  const names::Fcb fcb_name = names::ToFcb(name);
  bool expected = true;
  for (size_t i = 0; i < fcb_pattern.size(); ++i) {
    if (fcb_pattern[i] != '?' && fcb_pattern[i] != fcb_name[i]) expected = false;
  }
  Check(names::FcbMatches(fcb_pattern, fcb_name) == expected);
  Check(names::ToFcb(folded) == fcb_name);
  Check(names::FcbMatches(fcb_name, fcb_name));
  return 0;
}
