// Directory search: find-first takes one listing of the directory, matched and sorted, into a
// slot that find-next walks; the 43-byte record carries the slot, its generation and the next
// index, as DOS keeps its search state in the record's reserved bytes.
#include "platform/dos_kernel.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace platform {

namespace de = dos_error;
using namespace dos_kernel;

namespace {

void PutU16(std::array<uint8_t, 43>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::array<uint8_t, 43>& b, size_t at, uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}

uint32_t GetU32(const std::array<uint8_t, 43>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A listing is sorted by its names' first 12 bytes as two numbers, which order as the bytes
// do: a DOS name is at most 12 bytes and holds no NUL, so a shorter one sorts first.
struct SortKey {
  uint64_t high = 0;
  uint32_t low = 0;
  uint32_t index = 0;
};

SortKey KeyOf(std::string_view name, uint32_t index) {
  SortKey key;
  key.index = index;
  for (size_t i = 0; i < 12; ++i) {
    const uint64_t byte = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    if (i < 8) {
      key.high |= byte << (8 * (7 - i));
    } else {
      key.low |= static_cast<uint32_t>(byte << (8 * (11 - i)));
    }
  }
  return key;
}

}  // namespace

std::string DosFindRecord::Name() const {
  std::string name;
  for (size_t i = 30; i < bytes.size() && bytes[i] != 0; ++i) name += static_cast<char>(bytes[i]);
  return name;
}

size_t Dos::Impl::NewSearchSlot() {
  size_t oldest = 0;
  for (size_t i = 0; i < searches.size(); ++i) {
    if (!searches[i].in_use) return i;
    if (searches[i].generation < searches[oldest].generation) oldest = i;
  }
  return oldest;
}

void Dos::Impl::EndSearch(Search& s) {
  s.in_use = false;
  s.entries.clear();
  s.entries.shrink_to_fit();
  s.dir.reset();
}

int Dos::Impl::Advance(Search& s, DosFindRecord& record, uint32_t next) {
  DriveDirectory& dir = *s.dir;
  while (next < s.entries.size()) {
    const SearchEntry& e = s.entries[next++];
    uint8_t a = 0;
    uint32_t size = 0;
    uint16_t date = 0x21, time = 0;
    if (e.kind == SearchEntry::Kind::kLabel) {
      a = attr::kVolumeLabel;
      dir.DateTime(date, time);  // the label lives in the root, the one searched
    } else if (e.kind == SearchEntry::Kind::kDot) {
      a = attr::kDirectory;
      dir.DateTime(date, time);
    } else {
      EntryInfo info;
      if (!dir.Stat(e.name, true, info)) continue;         // gone, or off the drive
      if (info.kind == EntryInfo::Kind::kOther) continue;  // devices, sockets
      a = dir.Attributes(e.name, info, true);
      uint8_t special = a & (attr::kHidden | attr::kSystem | attr::kDirectory);
      if (special & ~s.mask) continue;
      if (s.mask == attr::kVolumeLabel) continue;
      date = info.date;
      time = info.time;
      size = info.kind == EntryInfo::Kind::kDirectory
                 ? 0
                 : static_cast<uint32_t>(std::min<uint64_t>(info.size_bytes, kMaxFileSize));
    }
    record.bytes[21] = a;
    PutU16(record.bytes, 22, time);
    PutU16(record.bytes, 24, date);
    PutU32(record.bytes, 26, size);
    std::fill(record.bytes.begin() + 30, record.bytes.end(), 0);
    std::memcpy(record.bytes.data() + 30, e.dos_name.data(),
                std::min<size_t>(e.dos_name.size(), 12));
    PutU32(record.bytes, 6, next);
    return 0;
  }
  EndSearch(s);
  return de::kNoMoreFiles;
}

int Dos::FindFirst(std::string_view pattern, uint8_t mask, DosFindRecord& record) {
  if (int e = impl_->Fault(DosOp::kFindFirst, pattern)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(pattern, true, p)) return e == de::kInvalidDrive ? de::kPathNotFound : e;
  if (p.trailing_separator || p.parts.empty()) return de::kFileNotFound;
  size_t slot = impl_->NewSearchSlot();
  Search& s = impl_->searches[slot];
  impl_->EndSearch(s);
  // A search answers a match, "file not found", "path not found" or "no more files". A
  // directory that is there but cannot be searched (the host refuses it, or lacks the
  // descriptors or memory to read it) is a disk that cannot be read to the installer, as DOS
  // has no other answer for it: its commands then fail instead of finding nothing.
  const auto unsearchable = [this](int e) {
    if (e == de::kFileNotFound || e == de::kPathNotFound || e == de::kNoMoreFiles ||
        e == de::kCriticalError) {
      return e;
    }
    return impl_->Critical("directory cannot be read");
  };
  DirPtr dir;
  if (int e = impl_->OpenDir(p, p.parts.size() - 1, dir)) return unsearchable(e);
  dos_names::Fcb fcb = dos_names::ToFcb(p.parts.back());
  std::vector<ListedEntry> listing;
  if (int e = dir->List(listing)) return unsearchable(impl_->Checked(e));

  std::vector<SearchEntry> matches;
  if (mask != attr::kVolumeLabel) {
    std::vector<SearchEntry> found;
    found.reserve(listing.size());
    std::vector<SortKey> keys;
    keys.reserve(listing.size());
    for (auto& entry : listing) {
      std::string dos_name = dos_names::FoldName(entry.dos_spelling);
      if (!dos_names::FcbMatches(fcb, dos_names::ToFcb(dos_name))) continue;
      SearchEntry::Kind kind = entry.kind == EntryInfo::Kind::kFile ? SearchEntry::Kind::kFile
                               : entry.kind == EntryInfo::Kind::kDirectory
                                   ? SearchEntry::Kind::kDirectory
                                   : SearchEntry::Kind::kUnknown;
      if (kind == SearchEntry::Kind::kDirectory && !(mask & attr::kDirectory)) continue;
      keys.push_back(KeyOf(dos_name, static_cast<uint32_t>(found.size())));
      found.push_back(SearchEntry{std::move(dos_name), std::move(entry.name), kind});
    }
    // Byte order of the DOS names; of several spellings of one name the first in byte order
    // is the one every lookup finds, so it is the one listed.
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      const SearchEntry& x = found[a.index];
      const SearchEntry& y = found[b.index];
      int c = x.dos_name.compare(y.dos_name);
      return c != 0 ? c < 0 : x.name < y.name;
    });
    matches.reserve(keys.size());
    for (const SortKey& key : keys) {
      SearchEntry& entry = found[key.index];
      if (!matches.empty() && matches.back().dos_name == entry.dos_name) continue;
      matches.push_back(std::move(entry));
    }
  }
  std::vector<SearchEntry> head;
  bool root = p.parts.size() == 1;
  if (root && (mask & attr::kVolumeLabel)) {
    // DOS keeps the label in the root directory as an entry of 11 positions; a longer label
    // shows with a dot after the eighth character.
    const std::string label = impl_->Label(p.drive);
    dos_names::Fcb label_fcb;
    label_fcb.fill(' ');
    for (size_t i = 0; i < label.size() && i < 11; ++i) {
      label_fcb[i] = static_cast<char>(dos_names::FoldChar(static_cast<uint8_t>(label[i])));
    }
    if (!label.empty() && dos_names::FcbMatches(fcb, label_fcb)) {
      std::string shown = label.substr(0, 8);
      if (label.size() > 8) shown += "." + label.substr(8, 3);
      head.push_back(SearchEntry{dos_names::FoldName(shown), {}, SearchEntry::Kind::kLabel});
    }
  }
  if (!root && (mask & attr::kDirectory) && mask != attr::kVolumeLabel) {
    for (const char* dots : {".", ".."}) {
      if (dos_names::FcbMatches(fcb, dos_names::DotEntryFcb(dots))) {
        head.push_back(SearchEntry{dots, {}, SearchEntry::Kind::kDot});
      }
    }
  }
  if (!head.empty()) matches.insert(matches.begin(), head.begin(), head.end());
  if (matches.empty()) return de::kFileNotFound;

  s.in_use = true;
  s.generation = ++impl_->search_generation;
  s.drive = p.drive;
  s.media_serial = impl_->drives[p.drive].media_serial;
  s.mask = mask;
  s.dir = std::move(dir);
  s.entries = std::move(matches);

  record.bytes.fill(0);
  record.bytes[0] = static_cast<uint8_t>(p.drive + 1);
  record.bytes[1] = static_cast<uint8_t>(slot);
  PutU32(record.bytes, 2, s.generation);
  std::memcpy(record.bytes.data() + 10, fcb.data(), fcb.size());
  int result = impl_->Advance(s, record, 0);
  // Every name matched but none passed the attribute mask: DOS says "file not found" here.
  return result == de::kNoMoreFiles ? de::kFileNotFound : result;
}

int Dos::FindNext(DosFindRecord& record) {
  if (int e = impl_->Fault(DosOp::kFindNext, {})) return e;
  size_t slot = record.bytes[1];
  uint32_t generation = GetU32(record.bytes, 2);
  if (slot >= impl_->searches.size()) return de::kNoMoreFiles;
  Search& s = impl_->searches[slot];
  if (!s.in_use || s.generation != generation || generation == 0) return de::kNoMoreFiles;
  const DriveLetter& d = impl_->drives[s.drive];
  if (d.kind == DriveLetter::Kind::kDiskette && d.inserted < 0) return impl_->Critical();
  if (d.media_serial != s.media_serial) {
    impl_->EndSearch(s);
    return de::kNoMoreFiles;
  }
  return impl_->Advance(s, record, GetU32(record.bytes, 6));
}

}  // namespace platform
