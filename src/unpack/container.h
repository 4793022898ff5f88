// The packed file of UNPACK as data: the 9-byte volume header, the records, and the name
// rules that keep what a container says inside the directory it is unpacked into. Pure: bytes
// come from a source the caller provides (a host file, a buffer), so filpack and the fuzz
// harness read containers exactly as one another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace unpack::container {

inline constexpr size_t kHeaderBytes = 9;
inline constexpr uint8_t kMaxVersion = 20;
inline constexpr uint8_t kEntryHeader = 10;
inline constexpr uint8_t kDataBlock = 20;
inline constexpr uint8_t kEndOfEntry = 30;
inline constexpr uint8_t kDirectory = 100;
inline constexpr uint8_t kEndOfVolume = 255;
inline constexpr size_t kEntryDataBytes = 13;

using Header = std::array<uint8_t, kHeaderBytes>;

// Signature, a version the installer takes, and the volume number asked for.
bool HeaderValid(const Header& header, int volume);
// A continuation volume repeats the first one's bytes 0..7 and carries its own number.
bool Continues(const Header& first, const Header& next, int volume);
Header MakeHeader(uint8_t version, uint32_t identity, int volume);

// One valid 8.3 file name, nothing that leads elsewhere.
bool IsPlainName(std::string_view name);
// Valid 8.3 components, each ended by "\": no drive, no leading "\", no "." or "..".
bool IsRelativeDirectory(std::string_view path);
// What a directory record may name: a relative directory, or nothing for the target directory
// itself.
bool IsDirectoryRecordPath(std::string_view path);

struct EntryData {
  uint32_t size = 0;  // not read by the installer; filpack writes the uncompressed size there
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t crc = 0;
  uint8_t method = 0;  // 0 stored, 1 compressed
};
EntryData DecodeEntryData(const uint8_t* bytes);
void EncodeEntryData(const EntryData& data, uint8_t* bytes);

struct Record {
  uint8_t type = 0;  // 0 when the container ended
  std::string name;  // entry name or directory path
  EntryData entry;
  int32_t length = 0;  // of a data block; its bytes follow through ReadData
};

// Places up to `count` bytes and returns how many; fewer only at the end, -1 on an error.
using ByteSource = std::function<long(uint8_t* buffer, size_t count)>;

enum class Status { kOk, kEnd, kTruncated, kReadError, kBadLength };

// Reads one record after the type byte: the fields of types 10, 20 and 100. Any other type
// (and no byte at all) is the end of the container, as the installer takes it.
Status ReadRecord(const ByteSource& source, Record& record);
// Exactly `count` bytes of a data block.
Status ReadExactly(const ByteSource& source, uint8_t* buffer, size_t count);

const char* StatusText(Status status);

}  // namespace unpack::container
