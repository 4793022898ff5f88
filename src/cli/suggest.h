// "Did you mean" for mistyped option and command names: the closest known name within a small
// edit distance, so that a typo gets a hint and an unrelated word gets none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The candidate nearest to `word` (case-sensitive edit distance: insertions, deletions,
// substitutions and swaps of neighbours), or "" when none is near enough to be a typo.
std::string ClosestName(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace cli
