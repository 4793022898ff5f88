// The script reference for authors (docs/script-language.md) keeps pace with the command table:
// every keyword has its own section, and no section names a keyword the table lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/interpreter.h"

namespace engine {
namespace {

TEST(ScriptReference, HasASectionForEveryKeyword) {
  // This file lies in tests/unit/engine.
  const std::filesystem::path repo = std::filesystem::path(__FILE__).parent_path() / "../../..";
  std::ifstream in(repo / "docs/script-language.md");
  ASSERT_TRUE(in) << "docs/script-language.md is missing";
  std::set<std::string> sections;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("### ")) sections.insert(line.substr(4));
  }
  std::set<std::string> keywords;
  for (const Command& command : kCommandTable) {
    keywords.insert(std::string(command.keyword));
    EXPECT_TRUE(sections.contains(std::string(command.keyword)))
        << "no section \"### " << command.keyword << "\"";
  }
  for (const std::string& section : sections) {
    EXPECT_TRUE(keywords.contains(section)) << "section " << section << " is no keyword";
  }
}

}  // namespace
}  // namespace engine
