// DOS name rules as pure functions over CP437 text: which characters a name may hold, the 8.3
// form, the 11-position blank-filled form that directory search matches against, and DOS case
// folding. Nothing here knows about host files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dos_names {

// The 11 positions of a name as DOS stores it: 8 for the name, 3 for the extension, blank
// filled, upper case. In a search pattern, "?" matches any character at its position.
using Fcb = std::array<char, 11>;

// DOS folding: a-z and the CP437 lower-case letters that have an upper-case form in the code
// page; every other byte is unchanged.
uint8_t FoldChar(uint8_t c);
std::string FoldName(std::string_view name);

// Letters, digits, $ ~ ! # % & ' ( ) - @ ^ _ ` { } and the CP437 bytes above 127.
bool IsNameChar(uint8_t c);

// Canonical (upper-case) 8.3 name of a host-side name, or nothing when it is not a valid DOS
// name as it stands: no truncation, exactly one optional dot, a non-empty base. "." and ".."
// are not names.
std::optional<std::string> StrictShortName(std::string_view name);
// Whether StrictShortName has an answer, without making it.
bool IsStrictShortName(std::string_view name);

// What DOS makes of a name typed into a path: folded, each part cut to its length (8 / 3) as
// DOS does silently. Nothing when it holds an invalid character, a second dot or an empty
// base. Wildcards are accepted only when `allow_wildcards`.
std::optional<std::string> TypedShortName(std::string_view name, bool allow_wildcards);

// The 11-position form of a name or pattern: characters up to ".", the end or 8 positions; a
// "*" fills the rest of its part with "?"; the rest of the name part is skipped up to the
// next "."; the extension is filled the same way. Letters are folded.
Fcb ToFcb(std::string_view name);
// "." and ".." are stored as themselves, blank filled.
Fcb DotEntryFcb(std::string_view dots);
bool FcbMatches(const Fcb& pattern, const Fcb& name);
// "NAME.EXT", or "NAME" when the extension is blank.
std::string FcbToName(const Fcb& fcb);

}  // namespace platform::dos_names
