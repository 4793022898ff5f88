// Which folder is diskette or volume N of a set laid out side by side.
#include "unpack/volume_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using unpack::volume_set::Sibling;

TEST(VolumeSet, SiblingsShareTheStemInAnyCase) {
  const std::vector<std::string> names = {"DISK1", "disk2",  "DISK2", "Disk3", "CD1",   "cd2",
                                          "GAME1", "GAME10", "1",     "2",     "DISK12"};
  struct Case {
    const char* first;
    int number;
    std::optional<std::string> want;
  } cases[] = {
      {"DISK1", 2, "DISK2"},  // the same spelling before another case
      {"disk1", 2, "disk2"},     {"DISK1", 3, "Disk3"},      {"DISK1", 4, std::nullopt},
      {"CD1", 2, "cd2"},  // any stem, not only DISK
      {"GAME1", 10, "GAME10"},   {"GAME1", 2, std::nullopt}, {"1", 2, std::nullopt},  // no stem
      {"DISK", 2, std::nullopt}, {"DISK2", 3, std::nullopt},  // only the first starts a set
  };
  for (const Case& c : cases) EXPECT_EQ(Sibling(c.first, names, c.number), c.want) << c.first;
}

}  // namespace
