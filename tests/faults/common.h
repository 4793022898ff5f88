// What the two fault sweeps share: the names of the host calls, the host tree as bytes, and
// the contents they pack.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/host_fs_posix.h"
#include "unit/common/implode.h"

namespace faults {

inline constexpr const char* kKindNames[platform::host_fs::kHostCallKinds] = {
    "opendir", "open",   "create", "read",  "short write", "write", "fsync",
    "rename",  "unlink", "mkdir",  "rmdir", "readdir",     "close",
};

// Relative path -> "d", "l:" + link target, or "f:" + content.
using Tree = std::map<std::string, std::string>;

inline Tree Snapshot(const std::filesystem::path& root) {
  Tree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[rel] = "l:" + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "d";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = "f:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

using test_common::Implode;

// Numbered lines of `word`, cut to `size` bytes.
inline std::string Text(size_t size, const char* word) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += word + std::to_string(i) + "\r\n";
  text.resize(size);
  return text;
}

}  // namespace faults
