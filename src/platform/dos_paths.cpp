// DOS paths (CP437, at most 79 characters): parsed into drive and folded components, walked one
// directory at a time through the medium, and the operations on the entries they name.
#include "platform/dos_kernel.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace platform {

namespace de = dos_error;
using namespace dos_kernel;

namespace {

// The limit counts the string as typed, drive letter and separators included, before the current
// directory is joined on, so a relative path may resolve to something longer.
constexpr size_t kMaxPathChars = 79;

}  // namespace

// Works on the text alone once the drive is known to exist: ".." drops the component before it
// without asking whether that directory is there. `parts` (folded) and `typed` (as spelled) grow
// and shrink together, because OpenDir reads both with one index. With C:\GAMES current,
// "..\Docs\readme.text" gives parts DOCS, README.TEX and typed Docs, readme.tex. On an error `out`
// may be partly filled.
int Dos::Impl::Parse(std::string_view path, bool wildcards_last, ParsedPath& out) {
  if (path.size() > kMaxPathChars) return de::kPathNotFound;
  out = ParsedPath{};
  out.drive = current_drive;
  if (path.size() >= 2 && path[1] == ':') {
    auto letter = static_cast<uint8_t>(dos_names::FoldChar(static_cast<uint8_t>(path[0])));
    if (letter < 'A' || letter > 'Z') return de::kInvalidDrive;
    out.drive = letter - 'A';
    path.remove_prefix(2);
  }
  if (!Exists(out.drive)) return de::kInvalidDrive;
  // An empty path lands here too, so OpenFileParent refuses it just as it refuses a bare drive.
  if (path.empty()) out.trailing_separator = true;  // "C:" names a directory, not a file
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (!absolute) {
    // The start is the current directory of the drive named in the path, not of the current drive.
    // Nobody typed a spelling for these components, so their `typed` entries are empty strings
    // that keep the two lists the same length.
    out.parts = drives[out.drive].current_dir;
    out.typed.assign(out.parts.size(), std::string());
  }
  if (absolute) path.remove_prefix(1);
  // One separator at the end names a directory; the components are walked in place.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
    out.trailing_separator = true;
    path.remove_suffix(1);
    if (path.empty()) return de::kPathNotFound;  // a second separator after the root
  }
  out.parts.reserve(out.parts.size() + 4);
  out.typed.reserve(out.typed.size() + 4);
  // After the last component `start` is one past the size, which ends the loop. It equals the size
  // only when a separator is left at the end: "A\\" is trimmed to "A\", and the empty piece after
  // it is refused.
  for (size_t start = 0; !path.empty() && start <= path.size();) {
    size_t end = start;
    while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
    const bool last = end == path.size();
    std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) return de::kPathNotFound;
    if (piece == ".") continue;
    if (piece == "..") {
      if (out.parts.empty()) return de::kPathNotFound;  // never above the root
      out.parts.pop_back();
      out.typed.pop_back();
      continue;
    }
    auto name = dos_names::TypedShortName(piece, last && wildcards_last);
    // A bad last component counts as a missing file, a bad earlier one as a missing directory.
    // Callers that expect a directory turn the first code into the second.
    if (!name) return last ? de::kFileNotFound : de::kPathNotFound;
    out.parts.push_back(std::move(*name));
    // The typed spelling, cut like the name, for the exact-case match.
    const size_t dot = piece.find('.');
    // Without a dot the position is npos, so the minimum is 8. The cuts and the dropped final dot
    // must agree with TypedShortName: "ReadMe.Text" becomes "ReadMe.Tex", and "NAME." becomes
    // "NAME".
    std::string& typed = out.typed.emplace_back(piece.substr(0, std::min<size_t>(dot, 8)));
    if (dot != std::string_view::npos && dot + 1 < piece.size()) {
      typed += '.';
      typed += piece.substr(dot + 1, 3);
    }
  }
  return 0;
}

// Joins the first `count` components, which must not exceed the size of `parts`. A count of 0
// gives the root, "C:\", the one result that ends in a separator.
std::string Dos::Impl::DosPath(int drive0, const std::vector<std::string>& parts,
                               size_t count) const {
  std::string out(1, static_cast<char>('A' + drive0));
  out += ":\\";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string Dos::Impl::DosPath(const ParsedPath& p) const {
  return DosPath(p.drive, p.parts, p.parts.size());
}

// Walks the first `count` components down from the root, with `out` holding the directory reached
// so far, also after a failure. `site`, when given, collects the names found on the medium, joined
// with "/".
int Dos::Impl::OpenDir(const ParsedPath& p, size_t count, DirPtr& out, std::string* site) {
  if (int e = OpenRoot(p.drive, out)) return e;
  for (size_t i = 0; i < count; ++i) {
    DirPtr kept;
    // A run of components may be opened in one call, which returns how many it took. On 0 the
    // single step below handles this component by looking up its real name first.
    if (size_t opened = out->OpenDirectories(p.typed, i, count - i, kept, site)) {
      out = std::move(kept);
      // The loop's own increment adds the last one: a run of 3 from index 0 sets `i` to 2, and the
      // walk goes on at 3.
      i += opened - 1;
      continue;
    }
    std::string name;
    if (int e = out->Lookup(p.parts[i], p.typed[i], name)) return Checked(e);
    if (name.empty()) return de::kPathNotFound;
    if (site) *site += (i ? "/" : "") + name;
    DirPtr child;
    if (int e = out->OpenDirectory(name, child)) return Checked(e);
    out = std::move(child);
  }
  return 0;
}

// A last component with no match is no error here: `t.name` stays empty and each caller decides
// what that means, since MakeDir needs it absent and DeleteEntry needs it present. The root has no
// parent and is refused, so on success `parts` is not empty.
int Dos::Impl::OpenParent(Target& t) {
  if (t.path.parts.empty()) return de::kPathNotFound;
  if (int e = OpenDir(t.path, t.path.parts.size() - 1, t.parent,
                      change_guard ? &t.parent_site : nullptr)) {
    return e;
  }
  if (int e = t.parent->Lookup(t.path.parts.back(), t.path.typed.back(), t.name)) {
    return Checked(e);
  }
  return 0;
}

int Dos::Impl::OpenFileParent(std::string_view path, Target& t) {
  if (int e = Parse(path, false, t.path)) return e;
  if (t.path.trailing_separator) return de::kPathNotFound;
  return OpenParent(t);
}

// Unlike OpenFileParent, accepts a separator at the end, and reports a malformed last component as
// a missing path.
int Dos::Impl::OpenDirParent(std::string_view path, Target& t) {
  if (int e = Parse(path, false, t.path)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  return OpenParent(t);
}

// `check` runs once `t.parent` and `t.name` are filled in, and before the test for writing, so a
// missing or unsuitable entry is reported ahead of a medium that cannot be written.
template <typename Check>
int Dos::Impl::PrepareEntryChange(std::string_view path, PathOf kind, Target& t, Check&& check) {
  if (int e = kind == PathOf::kDirectory ? OpenDirParent(path, t) : OpenFileParent(path, t)) {
    return e;
  }
  if (int e = check()) return e;
  return CheckWritable(t.path.drive, *t.parent);
}

// The source must exist; the target may or may not, and its `name` tells the caller which. Both
// parents are resolved before write protection is tested, so path errors come first.
int Dos::Impl::PrepareRename(std::string_view from, std::string_view to, Target& f, Target& t) {
  if (int e = Parse(from, false, f.path)) return e;
  if (int e = Parse(to, false, t.path)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  if (f.path.drive != t.path.drive) return de::kNotSameDevice;
  if (f.path.trailing_separator || t.path.trailing_separator) return de::kPathNotFound;
  if (int e = OpenParent(f)) return e;
  if (f.name.empty()) return de::kFileNotFound;
  if (int e = OpenParent(t)) return e;
  if (WriteProtected(f.path.drive)) return Critical("write-protected");
  if (!f.parent->Writable() || !t.parent->Writable()) return de::kAccessDenied;
  return 0;
}

// An existing entry of either kind, file or directory, gives access denied. The new directory gets
// the folded name, whatever case was typed.
int Dos::MakeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kMakeDir, path)) return e;
  Target t;
  if (int e = impl_->PrepareEntryChange(path, PathOf::kDirectory, t,
                                        [&] { return t.name.empty() ? 0 : de::kAccessDenied; })) {
    return e;
  }
  if (int e = impl_->Guard(DosChange::Kind::kMakeDir, t)) return e;
  if (int e = t.parent->MakeDirectory(t.path.parts.back())) return impl_->Checked(e);
  impl_->Changed(DosChange::Kind::kMakeDir, t.path.drive, impl_->DosPath(t.path));
  return 0;
}

int Dos::RemoveDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kRemoveDir, path)) return e;
  Target t;
  if (int e = impl_->PrepareEntryChange(path, PathOf::kDirectory, t, [&] {
        EntryInfo info;
        if (t.name.empty() || !t.parent->Stat(t.name, false, info) ||
            info.kind != EntryInfo::Kind::kDirectory) {
          return de::kPathNotFound;
        }
        // ChangeDir stores folded components, so this comparison does not depend on the case
        // typed.
        if (impl_->drives[t.path.drive].current_dir == t.path.parts) return de::kCurrentDirectory;
        return 0;
      })) {
    return e;
  }
  if (int e = impl_->Guard(DosChange::Kind::kRemoveDir, t)) return e;
  if (int e = t.parent->RemoveDirectory(t.name)) return impl_->Checked(e);
  impl_->Changed(DosChange::Kind::kRemoveDir, t.path.drive, impl_->DosPath(t.path));
  return 0;
}

// The directory is opened just to prove that it exists. Only the current directory of the drive in
// the path changes; the current drive stays, so "D:\X" typed on C: leaves C: current.
int Dos::ChangeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kChangeDir, path)) return e;
  if (path.empty()) return de::kPathNotFound;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  DirPtr dir;
  if (int e = impl_->OpenDir(p, p.parts.size(), dir)) return e;
  impl_->drives[p.drive].current_dir = p.parts;
  return 0;
}

int Dos::DeleteFile(std::string_view path) {
  return DeleteEntry(path, false);
}

int Dos::DeleteScratchFile(std::string_view path) {
  return DeleteEntry(path, true);
}

// The two callers differ in one case, a link whose target cannot be reached: DeleteFile reports it
// as not found, DeleteScratchFile removes it.
int Dos::DeleteEntry(std::string_view path, bool any_link) {
  if (int e = impl_->Fault(DosOp::kDelete, path)) return e;
  Target t;
  EntryInfo entry;  // the entry itself, a link not followed
  if (int e = impl_->PrepareEntryChange(path, PathOf::kFile, t, [&] {
        if (t.name.empty() || !t.parent->Stat(t.name, false, entry)) return de::kFileNotFound;
        if (entry.kind == EntryInfo::Kind::kDirectory) return de::kAccessDenied;
        // For a plain file the entry is its own target; for a link the writable test below looks
        // at the file it leads to.
        EntryInfo target = entry;
        if (entry.link && !t.parent->Stat(t.name, true, target)) {
          // Unlink removes the name in its directory and never follows it.
          return any_link ? 0 : de::kFileNotFound;
        }
        if (!target.writable) return de::kAccessDenied;
        return 0;
      })) {
    return e;
  }
  if (int e = impl_->Guard(DosChange::Kind::kDelete, t)) return e;
  if (int e = t.parent->Unlink(t.name)) return impl_->Checked(e);
  // Space comes back only with the last name of a file. Removing a link, or one of several names,
  // leaves the data in place. The size was taken before the unlink.
  if (!entry.link && entry.names <= 1) impl_->Freed(t.path.drive, entry.size_bytes);
  impl_->Changed(DosChange::Kind::kDelete, t.path.drive, impl_->DosPath(t.path));
  return 0;
}

int Dos::RenameFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kRename, from)) return e;
  Target f, t;
  if (int e = impl_->PrepareRename(from, to, f, t)) return e;
  // Equal folded paths mean the entry is renamed onto itself, which is allowed although the target
  // exists; readme.txt on the medium can become README.TXT this way.
  bool same_entry = f.path.parts == t.path.parts;
  if (!t.name.empty() && !same_entry) return de::kAccessDenied;  // target exists
  // DOS renames a directory only within its parent (so never into itself either).
  EntryInfo info;
  // Comparing all but the last component compares the parents: C:\A\DIR to C:\B\DIR is denied for
  // a directory, while a file may move. OpenParent has refused empty paths, so `end() - 1` is
  // valid.
  if (f.parent->Stat(f.name, false, info) && info.kind == EntryInfo::Kind::kDirectory &&
      !std::equal(f.path.parts.begin(), f.path.parts.end() - 1, t.path.parts.begin(),
                  t.path.parts.end() - 1)) {
    return de::kAccessDenied;
  }
  if (int e = impl_->Guard(DosChange::Kind::kRename, t, &f)) return e;
  if (int e = f.parent->Rename(f.name, *t.parent, {}, t.path.parts.back(), same_entry)) {
    return impl_->Checked(e);
  }
  impl_->Changed(DosChange::Kind::kRename, t.path.drive, impl_->DosPath(t.path),
                 impl_->DosPath(f.path));
  return 0;
}

// Renames a plain file over another or to a free name. Links and directories are refused on both
// sides, and an existing target must be writable.
int Dos::ReplaceFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kReplace, from)) return e;
  Target f, t;
  if (int e = impl_->PrepareRename(from, to, f, t)) return e;
  EntryInfo source;
  if (!f.parent->Stat(f.name, false, source) || source.link ||
      source.kind != EntryInfo::Kind::kFile) {
    return de::kAccessDenied;
  }
  uint64_t replaced_bytes = 0;
  if (!t.name.empty()) {
    EntryInfo old;
    if (!t.parent->Stat(t.name, false, old)) return de::kAccessDenied;
    // A link would be replaced by a plain file, silently cutting the user's indirection.
    if (old.link || old.kind != EntryInfo::Kind::kFile) return de::kAccessDenied;
    if (!old.writable) return de::kAccessDenied;
    // Another name for the old file would keep its data, so nothing is counted as freed then.
    replaced_bytes = old.names <= 1 ? old.size_bytes : 0;
  }
  // A user's file is given up only for a new one that is on the disk: synced before the
  // rename, and the directory after it, so that a power loss leaves the old file or the new,
  // never an empty one. A name that did not exist had nothing to lose.
  const bool replacing = !t.name.empty();
  if (int e = impl_->Guard(DosChange::Kind::kReplace, t, &f, replacing)) return e;
  if (replacing) {
    if (int e = f.parent->SyncFile(f.name)) return impl_->Checked(e);
  }
  if (int e = f.parent->Rename(f.name, *t.parent, t.name, t.path.parts.back(), true)) {
    return impl_->Checked(e);
  }
  impl_->Freed(t.path.drive, replaced_bytes);
  impl_->Changed(DosChange::Kind::kReplace, t.path.drive, impl_->DosPath(t.path),
                 impl_->DosPath(f.path), replacing);
  // The rename is done and reported by now, so an error from this sync does not mean that the old
  // file is still in place.
  if (replacing) {
    if (int e = t.parent->Sync()) return impl_->Checked(e);
  }
  return 0;
}

// Links are followed, so one with no reachable target is not found. Directories are accepted, with
// or without a separator at the end. `attributes` is written only on success.
int Dos::GetAttributes(std::string_view path, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) return e;
  if (t.path.parts.empty()) return de::kFileNotFound;  // the root has no directory entry
  if (int e = impl_->OpenParent(t)) return e;
  EntryInfo info;
  if (t.name.empty() || !t.parent->Stat(t.name, true, info)) return de::kFileNotFound;
  if (info.kind == EntryInfo::Kind::kOther) return de::kFileNotFound;
  attributes = t.parent->Attributes(t.name, info, false);
  return 0;
}

// Compares what the names lead to, links followed, so different paths can be the same file. A path
// that cannot be resolved gives false, even when both arguments are equal.
bool Dos::SameFile(std::string_view a, std::string_view b) {
  EntryInfo ia, ib;
  for (auto [path, info] : {std::pair{a, &ia}, std::pair{b, &ib}}) {
    Target t;
    if (impl_->Parse(path, false, t.path) != 0 || t.path.parts.empty()) return false;
    if (impl_->OpenParent(t) != 0 || t.name.empty()) return false;
    if (!t.parent->Stat(t.name, true, *info)) return false;
  }
  return ia.identity == ib.identity;
}

int Dos::SetAttributes(std::string_view path, uint8_t attributes) {
  if (int e = impl_->Fault(DosOp::kSetAttributes, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) return e;
  if (t.path.parts.empty()) return de::kFileNotFound;
  if (int e = impl_->OpenParent(t)) return e;
  EntryInfo info;
  if (t.name.empty() || !t.parent->Stat(t.name, true, info)) return de::kFileNotFound;
  // Tested after the lookup, so a missing entry is reported first; a directory is no exception to
  // the refusal of these bits.
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  if (int e = impl_->Guard(DosChange::Kind::kAttributes, t)) return e;
  if (int e = t.parent->SetAttributes(t.name, attributes)) return impl_->Checked(e);
  impl_->Changed(DosChange::Kind::kAttributes, t.path.drive, impl_->DosPath(t.path));
  return 0;
}

}  // namespace platform
