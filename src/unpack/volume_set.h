// The folders of a set of diskettes or volumes laid out side by side: DISK1, DISK2, ... (any
// stem that ends in 1 for the first, any letter case). One rule for the launcher, which maps
// the diskettes of a distribution, and for filpack, which reads and writes the volumes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unpack::volume_set {

// Whether `folder` names the first of a set: a stem followed by "1" ("DISK1", "cd1").
bool IsFirst(std::string_view folder);
// Among the names in the first folder's parent, the folder of number `number` (2 and up): the
// stem spelled as the first folder spells it, else in any letter case; nullopt when missing
// or when `first` is no first folder.
std::optional<std::string> Sibling(std::string_view first, const std::vector<std::string>& names,
                                   int number);
// The folder filpack writes volume `number` into.
std::string VolumeFolder(int number);

}  // namespace unpack::volume_set
