// The "did you mean" hint: a typo finds the name it was meant to be, an unrelated word none.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/suggest.h"

namespace cli {
namespace {

TEST(ClosestName, TyposFindTheirNameAndOtherWordsNone) {
  const std::vector<std::string_view> options = {
      "--headless", "--help", "--keys", "--record", "--record-every-change", "--png", "--png-of"};
  const std::vector<std::string_view> commands = {"list", "test", "extract", "create", "crc"};
  const std::vector<std::string_view> none;
  struct Case {
    std::string_view word;
    const std::vector<std::string_view>& candidates;
    std::string closest;  // "" for no hint
  };
  const std::vector<Case> cases = {
      {"--hedless", options, "--headless"},    // a letter left out
      {"--heaadless", options, "--headless"},  // one too many
      {"--haedless", options, "--headless"},   // two swapped: one typo
      {"-headless", options, "--headless"},    // one dash
      {"--recrod", options, "--record"},       // the nearer of two that share a stem
      {"--record-evry-change", options, "--record-every-change"},
      {"--pgn", options, "--png"},
      {"--png-off", options, "--png-of"},
      {"--help", options, "--help"},  // an exact name is its own closest
      {"--verbose", options, ""},     // unrelated
      {"--x", options, ""},           // too short to guess from
      {"", options, ""},
      {"lsit", commands, "list"},
      {"extarct", commands, "extract"},
      {"tset", commands, "test"},
      {"LIST", commands, ""},  // case counts: four edits
      {"compress", commands, ""},
      {"list", none, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClosestName(c.word, c.candidates), c.closest) << "'" << c.word << "'";
  }
}

}  // namespace
}  // namespace cli
