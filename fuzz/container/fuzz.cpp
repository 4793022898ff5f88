// Container reader fuzz target: any byte string as a packed file, walked record by record as
// UNPACK and filpack walk it, each entry's data expanded (into a bounded buffer) and its CRC
// taken. Must end without a fault; a name or directory the rules accept never leads out of the
// target directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace pc = unpack::container;

namespace {

void CheckConfined(const std::string& path) {
  if (path.find(':') != std::string::npos || path.starts_with("\\") ||
      path.find("..") != std::string::npos || path.find('/') != std::string::npos)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const pc::ByteSource source = [&](uint8_t* buffer, size_t count) -> long {
    const size_t n = count < size - at ? count : size - at;
    if (n > 0) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long>(n);
  };
  pc::Header header{};
  if (pc::ReadExactly(source, header.data(), header.size()) != pc::Status::kOk) return 0;
  if (!pc::HeaderValid(header, 1)) return 0;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> output(1 << 16);
  bool open = false;
  pc::EntryData entry;
  for (int records = 0; records < 10000; ++records) {
    pc::Record record;
    if (pc::ReadRecord(source, record) != pc::Status::kOk) return 0;
    switch (record.type) {
      case pc::kEntryHeader:
        if (open || !pc::IsPlainName(record.name)) return 0;
        CheckConfined(record.name);
        if (record.name.find('\\') != std::string::npos) std::abort();
        entry = record.entry;
        stream.clear();
        open = true;
        break;
      case pc::kDataBlock: {
        if (!open) return 0;
        const size_t length = static_cast<size_t>(record.length);
        if (length > size - at) return 0;
        const size_t old = stream.size();
        stream.resize(old + length);
        if (pc::ReadExactly(source, stream.data() + old, length) != pc::Status::kOk) std::abort();
        break;
      }
      case pc::kEndOfEntry: {
        if (!open) return 0;
        open = false;
        uint32_t crc = 0;
        if (entry.method == 0) {
          crc = crc32::Compute(stream.data(), stream.size());
        } else if (entry.method == 1) {
          size_t written = 0;
          archive::ExplodeBuffer(stream.data(), stream.size(), output.data(), output.size(),
                                 written);
          if (written > output.size()) std::abort();
          crc = crc32::Compute(output.data(), written);
        }
        (void)crc;
        break;
      }
      case pc::kDirectory:
        if (open || !pc::IsRelativeDirectory(record.name)) return 0;
        CheckConfined(record.name);
        break;
      case pc::kEndOfVolume:
        // The next volume of a fuzzed container is the rest of the input, behind its header.
        if (pc::ReadExactly(source, header.data(), header.size()) != pc::Status::kOk) return 0;
        break;
      default:
        return 0;
    }
  }
  return 0;
}
