// Names are sorted as bytes, so the same tree always gives the same container; a name taken
// twice in one directory (README.TXT and readme.txt) is refused rather than guessed.
#include "unpack/pack_tree.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace unpack::pack_tree {

namespace dn = platform::dos_names;

// A name that is already valid 8.3 comes back even when it is in `taken`, so callers must check
// for a clash themselves. Only the names made up here are chosen to be free.
std::optional<std::string> ShortName(const std::string& host_name, bool mangle,
                                     const std::map<std::string, int>& taken) {
  if (auto strict = dn::StrictShortName(host_name)) return strict;
  if (!mangle) return std::nullopt;
  std::string base, ext;
  // The last dot splits the name. One whose only dot comes first, such as ".profile", counts as
  // all base with no extension.
  const size_t dot = host_name.rfind('.');
  const std::string host_base =
      dot == std::string::npos || dot == 0 ? host_name : host_name.substr(0, dot);
  const std::string host_ext =
      dot == std::string::npos || dot == 0 ? "" : host_name.substr(dot + 1);
  for (unsigned char c : host_base) {
    if (dn::IsNameChar(c) && base.size() < 6) base += static_cast<char>(dn::FoldChar(c));
  }
  for (unsigned char c : host_ext) {
    if (dn::IsNameChar(c) && ext.size() < 3) ext += static_cast<char>(dn::FoldChar(c));
  }
  if (base.empty()) base = "FILE";
  for (int n = 1; n < 100000; ++n) {
    std::string tail = "~" + std::to_string(n);
    // The tail eats into the base so that both fit in 8 characters: base LONGFI gives LONGFI~1 at
    // n = 1, but LONGF~10 at n = 10.
    std::string candidate = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail;
    if (!ext.empty()) candidate += "." + ext;
    if (!taken.count(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

std::string NotShort(const std::string& host_path) {
  return host_path + ": not a valid DOS 8.3 name (--mangle gives it a short one)";
}

std::string Taken(const std::string& host_path, const std::string& dos_name) {
  return host_path + ": its DOS name " + dos_name + " is taken by another file";
}

// One directory and, after it, its subdirectories.
bool CollectDirectory(const std::string& host_dir, const std::string& dos_path, bool mangle,
                      HostTree& host, std::vector<Directory>& out, Failure& failure) {
  std::vector<HostItem> items;
  if (!host.List(host_dir, items, failure.message)) return false;
  // The host may list in any order. Sorting fixes the output order and also which long name gets
  // ~1 and which ~2.
  std::sort(items.begin(), items.end(),
            [](const HostItem& a, const HostItem& b) { return a.name < b.name; });
  Directory here{dos_path, {}};
  std::vector<std::pair<std::string, std::string>> subdirs;
  // Files and subdirectories share this map, since DOS cannot hold both under one name.
  std::map<std::string, int> taken;
  for (const HostItem& item : items) {
    const std::string host_path = host_dir + "/" + item.name;
    if (item.kind == Kind::kOther) {
      failure.message = host_path + ": neither a file nor a directory (links are not packed)";
      return false;
    }
    const auto short_name = ShortName(item.name, mangle, taken);
    if (!short_name) {
      failure.message = NotShort(host_path);
      return false;
    }
    // Only a name that was valid as it stood can clash here.
    if (taken.count(*short_name)) {
      failure.message = Taken(host_path, *short_name);
      return false;
    }
    taken[*short_name] = 1;
    if (item.kind == Kind::kDirectory) {
      subdirs.emplace_back(host_path, dos_path + *short_name + "\\");
    } else {
      here.files.push_back({host_path, *short_name});
    }
  }
  // Pushed before the recursion, so a parent precedes its children in `out`.
  out.push_back(std::move(here));
  for (const auto& [sub_host, sub_dos] : subdirs) {
    // The length includes the closing backslash: seven nested 8-character names make 7 * 9 = 63
    // and pass, and anything below them is refused.
    if (sub_dos.size() > kLongestDosPath) {
      failure.message = sub_host + ": the DOS path " + sub_dos + " is too long";
      return false;
    }
    if (!CollectDirectory(sub_host, sub_dos, mangle, host, out, failure)) return false;
  }
  return true;
}

}  // namespace

// Named files claim their root names first, in command-line order, wherever directories stand
// among them. On failure the partial tree is dropped, and `usage` stays false for errors from the
// host or from inside a directory walk.
std::optional<std::vector<Directory>> Collect(const std::vector<std::string>& host_paths,
                                              bool mangle, HostTree& host, Failure& failure) {
  failure = Failure{};
  std::vector<Directory> tree;
  Directory root{"", {}};
  std::map<std::string, int> taken;
  std::vector<std::string> directories;
  for (const std::string& path : host_paths) {
    Kind kind = Kind::kOther;
    if (!host.KindOf(path, kind, failure.message)) return std::nullopt;
    if (kind == Kind::kDirectory) {
      directories.push_back(path);
      continue;
    }
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto short_name = ShortName(base, mangle, taken);
    if (!short_name) {
      failure = {NotShort(path), true};
      return std::nullopt;
    }
    if (taken.count(*short_name)) {
      failure = {Taken(path, *short_name), true};
      return std::nullopt;
    }
    taken[*short_name] = 1;
    root.files.push_back({path, *short_name});
  }
  tree.push_back(root);
  for (const std::string& dir : directories) {
    std::vector<Directory> sub;
    // The empty DOS path makes the directory's own files root files; its host name appears in no
    // DOS path.
    if (!CollectDirectory(dir, "", mangle, host, sub, failure)) return std::nullopt;
    for (Directory& d : sub) {
      if (!d.dos_path.empty()) {
        tree.push_back(std::move(d));
        continue;
      }
      for (File& f : d.files) {
        // Each walk keeps its own map of taken names, so a clash with a named file or an earlier
        // directory shows only here. It is refused, even for a made-up name such as LONGFI~1, not
        // renumbered.
        if (taken.count(f.dos_name)) {
          failure = {Taken(f.host_path, f.dos_name), true};
          return std::nullopt;
        }
        taken[f.dos_name] = 1;
        tree.front().files.push_back(std::move(f));
      }
    }
  }
  // Directories before their children: the walk gave parents first; keep names in order.
  std::stable_sort(tree.begin() + 1, tree.end(),
                   [](const Directory& a, const Directory& b) { return a.dos_path < b.dos_path; });
  // The sort starts after the root, which must stay first. A parent's path is a prefix of its
  // child's and so compares less: "A\" comes before "A\B\".
  return tree;
}

}  // namespace unpack::pack_tree
