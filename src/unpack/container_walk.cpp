// The walk keeps UNPACK's order of records: a directory record only between entries, an entry
// header, its data blocks, its end; any unknown type ends the container.
#include "unpack/container_walk.h"

#include <algorithm>
#include <cstring>

#include "unpack/archive/implode.h"

namespace unpack::container {

namespace {
// The largest piece handed to on_data. A longer data block arrives in several calls: 70000 bytes
// come as 32768, 32768 and 4464.
constexpr size_t kBlockBytes = 32768;
}  // namespace

WalkResult Walk(const ByteSource& source, const Walker& walker) {
  WalkResult result;
  std::string directory;
  WalkEntry entry;
  // `open` enforces the record order. `wanted` keeps on_start's answer, and `entry_ok` turns false
  // at the first refusal by on_data and stays so until the next entry header.
  bool open = false, wanted = false, entry_ok = true;
  std::vector<uint8_t> block(kBlockBytes);
  auto damaged = [&](const std::string& why) {
    result.error = why;
    return result;
  };
  for (;;) {
    Record record;
    const Status status = ReadRecord(source, record);
    if (status == Status::kEnd) {
      // The end is accepted between entries, with or without an end-of-volume record before it;
      // inside an open entry it is damage.
      if (open) return damaged("the container ends inside " + entry.path);
      return result;
    }
    if (status != Status::kOk) return damaged(StatusText(status));
    switch (record.type) {
      case kEntryHeader:
        if (open) return damaged("an entry header inside " + entry.path);
        if (!IsPlainName(record.name)) return damaged("refused entry name '" + record.name + "'");
        // The path is a plain concatenation because an accepted directory is empty or ends with
        // "\": "A\" and "B.TXT" give "A\B.TXT".
        entry = WalkEntry{directory + record.name, directory, record.name, record.entry, 0};
        open = true;
        entry_ok = true;
        wanted = walker.on_start(entry);
        break;
      case kDataBlock: {
        if (!open) return damaged("a data block outside an entry");
        auto left = static_cast<size_t>(record.length);
        entry.packed_bytes += left;
        while (left > 0) {
          const size_t step = std::min(left, block.size());
          // The bytes are read even when nobody wants them: the source only moves forward, and the
          // next record's type byte lies right behind this block.
          if (Status s = ReadExactly(source, block.data(), step); s != Status::kOk)
            return damaged(std::string(StatusText(s)) + " in " + entry.path);
          if (wanted && entry_ok) entry_ok = walker.on_data(entry, block.data(), step);
          left -= step;
        }
        break;
      }
      case kEndOfEntry:
        if (!open) return damaged("an end of entry outside an entry");
        open = false;
        // on_end stands left of the &&, so it runs for a wanted entry even after on_data refused,
        // and the consumer can close what on_start opened. The entry counts as bad once, however
        // many steps failed.
        if (wanted && !(walker.on_end(entry) && entry_ok)) ++result.bad_entries;
        break;
      case kDirectory:
        // An empty path returns to the extraction root, as UNPACK takes it.
        if (open || !IsDirectoryRecordPath(record.name))
          return damaged("refused directory '" + record.name + "'");
        directory = record.name;
        if (walker.on_directory) walker.on_directory(directory);
        break;
      case kEndOfVolume:
        // The callback has to leave the source just behind the new volume's header, since the loop
        // goes on with a type byte. `open`, `entry` and `directory` are kept, which lets an entry
        // continue in the next volume.
        if (std::string e = walker.next_volume(); !e.empty()) {
          result.volume_error = true;
          return damaged(e);
        }
        break;
      default:
        return result;
    }
  }
}

// The lambdas hold `this`, so the expander must stay in place for as long as the walker is used.
// on_end is left to the caller, which can call Finish there once all the blocks have been
// gathered.
void EntryExpander::Attach(Walker& walker) {
  walker.on_start = [this](const WalkEntry&) {
    Reset();
    return true;
  };
  walker.on_data = [this](const WalkEntry&, const uint8_t* bytes, size_t count) {
    Add(bytes, count);
    return true;
  };
}

void EntryExpander::Reset() {
  stream_.clear();
  crc_ = crc32::kPreset;
  error_.clear();
}

void EntryExpander::Add(const uint8_t* bytes, size_t count) {
  stream_.insert(stream_.end(), bytes, bytes + count);
}

// Does not compare the CRC with data.crc: the caller does that with crc() afterwards. The register
// runs on from where it stands, so Reset must come between two entries.
bool EntryExpander::Finish(const EntryData& data,
                           const std::function<bool(const uint8_t*, size_t)>& out) {
  if (data.method == 0) {
    crc_ = crc32::Update(crc_, stream_.data(), stream_.size());
    return out(stream_.data(), stream_.size());
  }
  if (data.method != 1) {
    error_ = "unknown method " + std::to_string(data.method);
    return false;
  }
  size_t at = 0;
  // Explode pulls the gathered stream through the first callback, where `at` marks how far it has
  // read and 0 bytes mean the end, and pushes the expanded bytes through the second, where the CRC
  // is taken piece by piece.
  const int result = archive::Explode(
      [&](uint8_t* buffer, size_t count) -> long {
        const size_t n = std::min(count, stream_.size() - at);
        // An entry without data blocks has no stream at all: nothing to copy from.
        if (n > 0) std::memcpy(buffer, stream_.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* bytes, size_t count) {
        crc_ = crc32::Update(crc_, bytes, count);
        return out(bytes, count);
      });
  if (result != archive::kOk) {
    error_ = archive::ErrorText(result);
    return false;
  }
  return true;
}

}  // namespace unpack::container
