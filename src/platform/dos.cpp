// The DOS kernel: the drive table (a drive letter is absent, a fixed disk of one medium or a
// diskette drive with an ordered set of media, one inserted or none), its configuration,
// current drives and directories, free space under a drive's budget. Paths, handles and search
// live beside it (dos_kernel.h); nothing here touches the host: media are Drives.
#include "platform/dos_kernel.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace platform {

namespace de = dos_error;
using namespace dos_kernel;

namespace {

// Keeps the table of 26 drive letters and answers the questions about drives that need no file
// access by the caller. The mapping calls give a letter its kind and its media, which the table
// then owns; each mapping or diskette change also sends the drive back to its root and gives it a
// new media serial. Queries come with 0 for the current drive or 1 for A:, are turned into an
// index from 0, and return a DOS error code or 0. Letters outside A to Z are ignored by the
// setters.
constexpr uint64_t kReportLimit = 2147483647;  // the partition limit of the era

// The place of a letter in the drive table, so a folded C gives 2. Anything that is not A to Z
// after folding gives -1, which callers must test before they index the table.
int Index(char letter) {
  auto c = static_cast<uint8_t>(dos_names::FoldChar(static_cast<uint8_t>(letter)));
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

}  // namespace

Dos::Dos() : impl_(std::make_unique<Impl>()) {
  // Every letter gets a label, DRIVE_A to DRIVE_Z, whether or not a drive is mapped to it later.
  for (int i = 0; i < 26; ++i) impl_->drives[i].label = std::string("DRIVE_") + char('A' + i);
}

// Defined here, where Impl is a complete type; the unique_ptr cannot delete it otherwise.
Dos::~Dos() = default;

// ---- Configuration ----

void Dos::MapFixedDisk(char letter, std::unique_ptr<Drive> medium) {
  int i = Index(letter);
  // Without a medium the call changes nothing, so a fixed disk always has exactly one, at index 0.
  if (i < 0 || !medium) return;
  DriveLetter& d = impl_->drives[i];
  d.kind = DriveLetter::Kind::kFixed;
  d.media.clear();
  d.media.push_back(std::move(medium));
  d.inserted = 0;
  d.current_dir.clear();
  // The counter is shared by all drives and only goes up, so no two mappings or insertions get the
  // same serial.
  d.media_serial = ++impl_->media_counter;
}

void Dos::MapDisketteDrive(char letter, std::vector<std::unique_ptr<Drive>> diskettes,
                           int inserted) {
  int i = Index(letter);
  if (i < 0) return;
  DriveLetter& d = impl_->drives[i];
  d.kind = DriveLetter::Kind::kDiskette;
  d.media = std::move(diskettes);
  // Empty pointers go before the index is checked, so `inserted` counts the diskettes that remain:
  // of three with the middle one null, 1 means the last, and 2 leaves the drive empty.
  std::erase(d.media, nullptr);
  d.inserted = (inserted >= 0 && inserted < static_cast<int>(d.media.size())) ? inserted : -1;
  d.current_dir.clear();
  d.media_serial = ++impl_->media_counter;
}

void Dos::AddDiskette(char letter, std::unique_ptr<Drive> diskette) {
  int i = Index(letter);
  if (i < 0 || diskette == nullptr || impl_->drives[i].kind != DriveLetter::Kind::kDiskette) return;
  // Added at the end, so the index of the inserted diskette stays right. The new one is not
  // inserted.
  impl_->drives[i].media.push_back(std::move(diskette));
}

// An index of -1 empties the drive. False, with nothing changed, for a letter that is no diskette
// drive or an index beyond its media.
bool Dos::InsertDiskette(char letter, int index) {
  int i = Index(letter);
  if (i < 0) return false;
  DriveLetter& d = impl_->drives[i];
  if (d.kind != DriveLetter::Kind::kDiskette) return false;
  if (index < -1 || index >= static_cast<int>(d.media.size())) return false;
  // Compared before `inserted` is overwritten. Taking a diskette out, or putting in the one
  // already there, is not reported as a change, though both still reset the directory and the
  // serial.
  const bool changed = index >= 0 && index != d.inserted;
  d.inserted = index;
  d.current_dir.clear();  // a new medium starts at its root
  d.media_serial = ++impl_->media_counter;
  if (changed) impl_->Changed(DosChange::Kind::kDiskette, i, {});
  return true;
}

int Dos::InsertedDiskette(char letter) const {
  int i = Index(letter);
  // A fixed disk answers 0 here, so the result alone does not tell that the letter is a diskette
  // drive; DisketteCount does.
  return i < 0 ? -1 : impl_->drives[i].inserted;
}

int Dos::DisketteCount(char letter) const {
  int i = Index(letter);
  if (i < 0 || impl_->drives[i].kind != DriveLetter::Kind::kDiskette) return 0;
  return static_cast<int>(impl_->drives[i].media.size());
}

void Dos::SetWriteProtected(char letter, bool on) {
  int i = Index(letter);
  // The flag belongs to the drive, not to the medium, so it stays on when another diskette is
  // inserted.
  if (i >= 0) impl_->drives[i].write_protected = on;
}

void Dos::SetCapacity(char letter, uint64_t free_bytes) {
  int i = Index(letter);
  if (i < 0) return;
  DriveLetter& d = impl_->drives[i];
  // The new figure is what is free from now on, so the bytes counted as grown and freed under the
  // old one start again at zero.
  d.capacity_bytes = free_bytes;
  d.grown_bytes = 0;
  d.freed_bytes = 0;
}

void Dos::SetVolumeLabel(char letter, std::string label) {
  int i = Index(letter);
  if (i >= 0) impl_->drives[i].label = std::move(label);
}

std::string_view Dos::LastCriticalReason() const {
  return impl_->critical_reason;
}

void Dos::SetCriticalErrorHandler(std::function<void()> handler) {
  // There is room for one handler, and setting another replaces it; the hook, observer and guard
  // below work the same way.
  impl_->critical_handler = std::move(handler);
}

void Dos::SetFaultHook(std::function<int(DosOp op, std::string_view dos_path)> hook) {
  impl_->fault_hook = std::move(hook);
}

void Dos::SetChangeObserver(std::function<void(const DosChange&)> observer) {
  impl_->change_observer = std::move(observer);
}

void Dos::SetChangeGuard(std::function<int(const DosChange&, const DosChangeSite&)> guard) {
  impl_->change_guard = std::move(guard);
}

std::string Dos::ChangeLogLine(const DosChange& change) {
  using Kind = DosChange::Kind;
  switch (change.kind) {
    case Kind::kMakeDir:
      return "mkdir " + change.path;
    case Kind::kRemoveDir:
      return "rmdir " + change.path;
    case Kind::kCreate:
      return "create " + change.path;
    case Kind::kReplace:
      return "replace " + change.path;
    case Kind::kRename:
      return "rename " + change.from + " -> " + change.path;
    case Kind::kDelete:
      return "delete " + change.path;
    case Kind::kDiskette:
      // Diskettes are counted from 1 for the reader: medium 0 in drive index 0 reads "diskette 1
      // in drive A:".
      return "diskette " + std::to_string(change.medium + 1) + " in drive " +
             static_cast<char>('A' + change.drive0) + ":";
    // These kinds have no line of their own and give an empty string, which callers have to
    // expect.
    case Kind::kWrite:
    case Kind::kAttributes:
    case Kind::kDateTime:
      break;
  }
  return {};
}

// ---- Drives ----

int Dos::CurrentDrive() const {
  return impl_->current_drive;
}

void Dos::SelectDrive(int drive0) {
  // An absent drive is ignored without an error; whoever needs to know compares CurrentDrive
  // afterwards.
  if (impl_->Exists(drive0)) impl_->current_drive = drive0;
}

// On failure `invalid` is set, an error code is returned, and the two byte counts keep whatever
// the caller had in them.
int Dos::DiskFreeSpace(int drive1, uint32_t& total_bytes, uint32_t& free_bytes, bool& invalid) {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  invalid = false;
  // An injected fault comes before any look at the drive, so it can strike even a letter that is
  // not mapped.
  if (int e = impl_->Fault(DosOp::kDiskFree, {})) {
    invalid = true;
    return e;
  }
  if (!impl_->Exists(drive0)) {
    invalid = true;
    return de::kInvalidDrive;
  }
  DirPtr root;
  if (int e = impl_->OpenRoot(drive0, root)) {
    invalid = true;  // DOS answers FFFFh after the critical error was ignored
    return e;
  }
  uint64_t host_total = 0, host_free = 0;
  if (!root->FreeSpace(host_total, host_free)) {
    invalid = true;
    return de::kInvalidDrive;
  }
  const DriveLetter& d = impl_->drives[drive0];
  uint64_t free64 = impl_->FreeBytes(d, host_free);
  // With a budget the total is the capacity plus what was freed: 1000000 and 200000 give 1200000.
  // The maximum keeps the total from falling below the free space in both cases.
  uint64_t total64 = d.capacity_bytes ? std::max(*d.capacity_bytes + d.freed_bytes, free64)
                                      : std::max(host_total, free64);
  // Capped while still 64 bits wide; cutting to 32 bits first would turn a host disk of exactly 4
  // GiB into 0 bytes.
  total_bytes = static_cast<uint32_t>(std::min(total64, kReportLimit));
  free_bytes = static_cast<uint32_t>(std::min(free64, kReportLimit));
  return 0;
}

int Dos::IsFixedDisk(int drive1) const {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  // An absent drive is reported as not fixed, without a critical error.
  if (!impl_->Exists(drive0)) return 0;
  const DriveLetter& d = impl_->drives[drive0];
  // An empty diskette drive has no media byte to read: a critical error, then "not fixed".
  if (d.kind == DriveLetter::Kind::kDiskette && d.inserted < 0) impl_->Critical();
  return d.kind == DriveLetter::Kind::kFixed ? 1 : 0;
}

// Gives the path without drive letter or leading backslash: the parts GAMES and FIL become
// "GAMES\FIL", and the root is an empty string. For an absent drive `dir` is left alone.
int Dos::CurrentDirectory(int drive1, std::string& dir) const {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  if (!impl_->Exists(drive0)) return de::kInvalidDrive;
  dir.clear();
  for (const auto& part : impl_->drives[drive0].current_dir) {
    if (!dir.empty()) dir += '\\';
    dir += part;
  }
  return 0;
}

std::vector<Dos::HostDrive> Dos::HostDrives() const {
  std::vector<HostDrive> out;
  for (int drive0 = 0; drive0 < 26; ++drive0) {
    const DriveLetter& d = impl_->drives[drive0];
    if (d.kind == DriveLetter::Kind::kAbsent) continue;
    HostDrive h{static_cast<char>('A' + drive0), d.kind == DriveLetter::Kind::kDiskette, {}, {}};
    const int medium = d.kind == DriveLetter::Kind::kFixed ? 0 : d.inserted;
    // An empty diskette drive has index -1 and skips this; it is still listed, with both host
    // paths empty.
    if (medium >= 0 && medium < static_cast<int>(d.media.size())) {
      h.host_dir = d.media[medium]->HostDirectoryPath().value_or(std::string());
      h.host_image = d.media[medium]->HostImagePath().value_or(std::string());
    }
    out.push_back(std::move(h));
  }
  return out;
}

// Follows the current directory from the root of the medium, one level at a time, and collects
// each name as the medium spells it. If the host has "Games" for the part GAMES, "/Games" is
// appended. `host_dir` may hold part of the path after a failure, so it counts only when 0 is
// returned.
int Dos::CurrentHostDirectory(int drive1, std::string& host_dir) {
  const int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  if (!impl_->Exists(drive0)) return de::kInvalidDrive;
  Drive* medium = nullptr;
  if (int e = impl_->Medium(drive0, medium)) return e;
  std::optional<std::string> root = medium->HostDirectoryPath();
  // A medium with no directory on the host has no path to give.
  if (!root) return de::kPathNotFound;
  // The drive's own names of the directories on the way are the host's spellings.
  DirPtr dir;
  if (int e = impl_->OpenRoot(drive0, dir)) return e;
  host_dir = *root;
  for (const std::string& part : impl_->drives[drive0].current_dir) {
    std::string name;
    if (int e = dir->Lookup(part, std::string(), name)) return e;
    // Lookup can succeed without finding the name, so the empty result is tested apart from its
    // error code.
    if (name.empty()) return de::kPathNotFound;
    DirPtr child;
    if (int e = dir->OpenDirectory(name, child)) return e;
    dir = std::move(child);
    host_dir += "/" + name;
  }
  return 0;
}

}  // namespace platform
