// The container's records, decoded the way UNPACK walks them.
#include "unpack/container.h"

#include "platform/dos_names.h"

namespace unpack::container {

// Bytes 4 to 7, the identity, are not looked at here; Continues compares them between volumes. The
// volume is compared as an int against one byte, so a number above 255 never matches.
bool HeaderValid(const Header& header, int volume) {
  return header[0] == 0x00 && header[1] == 0x5A && header[2] == 0x00 && header[3] <= kMaxVersion &&
         header[8] == volume;
}

// Version and identity must both repeat exactly. The fixed leading bytes are only compared with
// those of `first`, so `first` has to have passed HeaderValid already.
bool Continues(const Header& first, const Header& next, int volume) {
  for (size_t i = 0; i < 8; ++i) {
    if (first[i] != next[i]) return false;
  }
  return next[8] == volume;
}

// The identity goes out low byte first: 0x11223344 becomes 44 33 22 11. Only the low 8 bits of
// `volume` are kept.
Header MakeHeader(uint8_t version, uint32_t identity, int volume) {
  return {0x00,
          0x5A,
          0x00,
          version,
          static_cast<uint8_t>(identity),
          static_cast<uint8_t>(identity >> 8),
          static_cast<uint8_t>(identity >> 16),
          static_cast<uint8_t>(identity >> 24),
          static_cast<uint8_t>(volume)};
}

bool IsPlainName(std::string_view name) {
  return platform::dos_names::StrictShortName(name).has_value();
}

bool IsRelativeDirectory(std::string_view path) {
  if (path.empty() || path.back() != '\\') return false;
  // For "A\B\" the parts are [0,1) and [2,3), then `start` is 4 and the loop ends. The final
  // backslash checked above guarantees that `find` succeeds for each part.
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = path.find('\\', start);
    if (!IsPlainName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Unlike IsRelativeDirectory, this accepts the empty path.
bool IsDirectoryRecordPath(std::string_view path) {
  return path.empty() || IsRelativeDirectory(path);
}

namespace {
uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t DoubleWord(const uint8_t* p) {
  // The high word is widened to unsigned before the shift; as a promoted int, a set top bit would
  // overflow.
  return static_cast<uint32_t>(Word(p)) | (static_cast<uint32_t>(Word(p + 2)) << 16);
}
void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutDoubleWord(uint8_t* p, uint32_t v) {
  PutWord(p, static_cast<uint16_t>(v));
  PutWord(p + 2, static_cast<uint16_t>(v >> 16));
}
}  // namespace

// Reads 13 bytes, laid out as EncodeEntryData writes them; the two must change together.
EntryData DecodeEntryData(const uint8_t* bytes) {
  EntryData data;
  data.size = DoubleWord(bytes);
  data.date = Word(bytes + 4);
  data.time = Word(bytes + 6);
  data.crc = DoubleWord(bytes + 8);
  data.method = bytes[12];
  return data;
}

void EncodeEntryData(const EntryData& data, uint8_t* bytes) {
  PutDoubleWord(bytes, data.size);
  PutWord(bytes + 4, data.date);
  PutWord(bytes + 6, data.time);
  PutDoubleWord(bytes + 8, data.crc);
  bytes[12] = data.method;
}

// A source may return fewer bytes than asked, so the loop goes on until `count` is used up. On
// failure the buffer may be partly filled; a zero count succeeds without a call.
Status ReadExactly(const ByteSource& source, uint8_t* buffer, size_t count) {
  while (count > 0) {
    const long got = source(buffer, count);
    if (got < 0) return Status::kReadError;
    if (got == 0) return Status::kTruncated;
    buffer += got;
    count -= static_cast<size_t>(got);
  }
  return Status::kOk;
}

Status ReadRecord(const ByteSource& source, Record& record) {
  record = Record{};
  uint8_t type = 0;
  const long got = source(&type, 1);
  if (got < 0) return Status::kReadError;
  // Running out before a type byte is a normal end; inside a record, ReadExactly makes it
  // kTruncated.
  if (got == 0) return Status::kEnd;
  record.type = type;
  switch (type) {
    case kEntryHeader:
    case kDirectory: {
      uint8_t length = 0;
      if (Status s = ReadExactly(source, &length, 1); s != Status::kOk) return s;
      record.name.assign(length, '\0');
      if (Status s = ReadExactly(source, reinterpret_cast<uint8_t*>(record.name.data()), length);
          s != Status::kOk)
        return s;
      if (type == kEntryHeader) {
        uint8_t data[kEntryDataBytes];
        if (Status s = ReadExactly(source, data, sizeof data); s != Status::kOk) return s;
        record.entry = DecodeEntryData(data);
      }
      return Status::kOk;
    }
    case kDataBlock: {
      uint8_t length[4];
      if (Status s = ReadExactly(source, length, sizeof length); s != Status::kOk) return s;
      // The length is signed: FF FF FF FF gives -1 and kBadLength. The block's bytes stay in the
      // source, and the caller must consume them before reading the next record.
      record.length = static_cast<int32_t>(DoubleWord(length));
      return record.length < 0 ? Status::kBadLength : Status::kOk;
    }
    case kEndOfEntry:
    case kEndOfVolume:
      return Status::kOk;
    default:
      // An unknown type byte also ends the walk, already consumed and reported as type 0.
      record.type = 0;
      return Status::kEnd;
  }
}

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kEnd:
      return "end of the container";
    case Status::kTruncated:
      return "the container ends inside a record";
    case Status::kReadError:
      return "read error";
    case Status::kBadLength:
      return "a data block of negative length";
  }
  return "?";
}

}  // namespace unpack::container
