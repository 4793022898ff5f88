// Siblings are matched by name only; whether each is a folder is the caller's to see.
#include "unpack/volume_set.h"

#include "engine/core.h"

namespace unpack::volume_set {

bool IsFirst(std::string_view folder) {
  return folder.size() > 1 && folder.back() == '1';
}

std::optional<std::string> Sibling(std::string_view first, const std::vector<std::string>& names,
                                   int number) {
  if (!IsFirst(first) || number < 2) return std::nullopt;
  const std::string wanted =
      std::string(first.substr(0, first.size() - 1)) + std::to_string(number);
  const std::string folded = engine::FoldUpper(wanted);
  // The same spelling first, so that DISK2 and disk2 side by side are no guess.
  std::optional<std::string> found;
  for (const std::string& name : names) {
    if (name == wanted) return name;
    if (!found && engine::FoldUpper(name) == folded) found = name;
  }
  return found;
}

std::string VolumeFolder(int number) {
  return "DISK" + std::to_string(number);
}

}  // namespace unpack::volume_set
