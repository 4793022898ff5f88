// A whole container walked entry by entry, as filpack's list, test and extract read it: the
// records of every volume as one stream, each entry's place (the directory record before it),
// its data blocks, and an entry's bytes expanded and checked. Pure: the volumes' bytes come
// from the caller, who also opens the next volume at each end-of-volume record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace unpack::container {

// An entry as a walk hands it on.
struct WalkEntry {
  std::string path;       // DOS path: directory + name
  std::string directory;  // "" or ending with "\"
  std::string name;
  EntryData data;
  uint64_t packed_bytes = 0;  // its data blocks together; complete at on_end
};

// `on_start` says whether the entry's data is wanted, `on_data` gets it (false: the entry is
// bad, the rest of its data is skipped), `on_end` closes a wanted entry (false: it was bad).
// `next_volume` opens the next volume at an end-of-volume record: "" or why it cannot.
struct Walker {
  std::function<bool(const WalkEntry&)> on_start;
  std::function<bool(const WalkEntry&, const uint8_t*, size_t)> on_data;
  std::function<bool(WalkEntry&)> on_end;
  std::function<void(const std::string&)> on_directory;
  std::function<std::string()> next_volume;
};

struct WalkResult {
  std::string error;          // "" when the container ended where it may
  bool volume_error = false;  // error comes from next_volume and names the volume itself
  int bad_entries = 0;
};

// Walks the records after volume 1's header. A damaged container ends the walk with its
// reason; a bad entry is counted and the walk goes on.
WalkResult Walk(const ByteSource& source, const Walker& walker);

// Gathers an entry's data blocks and gives back the file they hold: stored bytes as they are,
// a compressed stream expanded; the CRC of what came out.
class EntryExpander {
 public:
  // Lets `walker` gather every entry's data here (its on_start and on_data).
  void Attach(Walker& walker);
  void Reset();
  void Add(const uint8_t* bytes, size_t count);
  // Calls `out` with the file's bytes; false when the method or the stream is bad (error()
  // says why) or `out` refused.
  bool Finish(const EntryData& data, const std::function<bool(const uint8_t*, size_t)>& out);
  uint32_t crc() const { return ~crc_; }
  const std::string& error() const { return error_; }

 private:
  std::vector<uint8_t> stream_;
  uint32_t crc_ = crc32::kPreset;
  std::string error_;
};

}  // namespace unpack::container
