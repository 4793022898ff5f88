// Which host files a container holds and under which DOS names: the tree walked in a fixed
// order (files named on the command line and a directory's files in the root, each directory
// before its children, names sorted), each host name as a DOS 8.3 name, made short on request.
// The host is reached through `HostTree`, so the rules are tested without one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace unpack::pack_tree {

enum class Kind { kFile, kDirectory, kOther };

struct HostItem {
  std::string name;
  Kind kind = Kind::kOther;
};

class HostTree {
 public:
  virtual ~HostTree() = default;
  // The kind of `host_path`, links followed (a path the user named); false with `error`.
  virtual bool KindOf(const std::string& host_path, Kind& kind, std::string& error) = 0;
  // The entries of a directory without "." and "..", links not followed; false with `error`.
  virtual bool List(const std::string& host_dir, std::vector<HostItem>& items,
                    std::string& error) = 0;
};

struct File {
  std::string host_path;
  std::string dos_name;
};
struct Directory {
  std::string dos_path;  // "" for the root, else ending with "\"
  std::vector<File> files;
};

// The DOS name of a host name, or with `mangle` a short one made from it (NAME~1.EXT) that is
// not in `taken`; nullopt when there is none.
std::optional<std::string> ShortName(const std::string& host_name, bool mangle,
                                     const std::map<std::string, int>& taken);

struct Failure {
  std::string message;  // names the host path
  bool usage = false;   // the user named what cannot be packed, rather than the host failing
};

// The directories of the container in the order they are written, the root first.
std::optional<std::vector<Directory>> Collect(const std::vector<std::string>& host_paths,
                                              bool mangle, HostTree& host, Failure& failure);

// The longest directory path a directory record may carry, as DOS paths go.
inline constexpr size_t kLongestDosPath = 63;

}  // namespace unpack::pack_tree
