// Volume sizes count every byte of a volume, its header and end-of-volume byte included, so a
// volume of the size of a diskette fits on one.
#include "unpack/container_writer.h"

#include <algorithm>
#include <cstring>

namespace unpack::container {

namespace {
constexpr size_t kDataHeadBytes = 5;          // type and length
constexpr size_t kLargestBlock = 0x7FFFFFFF;  // the length is signed
}  // namespace

// A first size of 0 means one volume without limit, so the later size is then forced to 0 as well.
Writer::Writer(VolumeSink& sink, uint64_t first_volume_bytes, uint64_t later_volume_bytes,
               uint32_t identity)
    : sink_(sink),
      first_size_(first_volume_bytes),
      later_size_(first_volume_bytes ? later_volume_bytes : 0),
      volume_size_(first_size_),
      identity_(identity) {}

// Has to come before any record: it opens volume 1 and writes the header that the records follow.
bool Writer::Start() {
  return OpenVolume();
}

// The path's length is stored in one byte, so the path may have at most 255 characters.
bool Writer::Directory(const std::string& dos_path) {
  std::vector<uint8_t> record = {kDirectory, static_cast<uint8_t>(dos_path.size())};
  record.insert(record.end(), dos_path.begin(), dos_path.end());
  return Record(record);
}

// The header, the data and the end are placed separately, so an entry can begin in one volume and
// end in another. An empty body gives no data block at all.
bool Writer::Entry(const std::string& dos_name, const EntryData& data, const uint8_t* body,
                   size_t body_bytes) {
  std::vector<uint8_t> record = {kEntryHeader, static_cast<uint8_t>(dos_name.size())};
  record.insert(record.end(), dos_name.begin(), dos_name.end());
  uint8_t encoded[kEntryDataBytes];
  EncodeEntryData(data, encoded);
  record.insert(record.end(), encoded, encoded + sizeof encoded);
  return Record(record) && Data(body, body_bytes) && Record({kEndOfEntry});
}

// The last volume is closed without an end-of-volume record.
bool Writer::Finish() {
  return sink_.Close();
}

bool Writer::Fits(size_t bytes) const {
  // The extra byte keeps room for the end-of-volume record. In a 64-byte volume holding only its
  // 9-byte header, a record of up to 54 bytes fits.
  return volume_size_ == 0 || written_ + bytes + 1 <= volume_size_;
}

bool Writer::Record(const std::vector<uint8_t>& bytes) {
  // The size is not tested again after the change of volume, so a volume must be able to hold its
  // header, the largest record and the end byte.
  if (!Fits(bytes.size()) && !NextVolume()) return false;
  return Put(bytes.data(), bytes.size());
}

bool Writer::Data(const uint8_t* data, size_t size) {
  while (size > 0) {
    // Asks for room for the block's head and at least one byte of data, so no empty block is
    // written and the subtraction below cannot wrap.
    if (!Fits(kDataHeadBytes + 1) && !NextVolume()) return false;
    size_t room = size;
    // With 64-byte volumes and 9 bytes written, a block takes 64 - 9 - 5 - 1 = 49 bytes. The
    // volume then stands at 63, and the end-of-volume byte fills it.
    if (volume_size_ > 0)
      room = std::min<uint64_t>(size, volume_size_ - written_ - kDataHeadBytes - 1);
    room = std::min(room, kLargestBlock);
    const uint8_t head[kDataHeadBytes] = {
        kDataBlock, static_cast<uint8_t>(room), static_cast<uint8_t>(room >> 8),
        static_cast<uint8_t>(room >> 16), static_cast<uint8_t>(room >> 24)};
    if (!Put(head, sizeof head) || !Put(data, room)) return false;
    data += room;
    size -= room;
  }
  return true;
}

bool Writer::Put(const uint8_t* data, size_t size) {
  if (!sink_.Write(data, size)) return false;
  written_ += size;
  return true;
}

bool Writer::NextVolume() {
  const uint8_t end = kEndOfVolume;
  // This byte goes in without a test because Fits has kept a place for it.
  if (!Put(&end, 1) || !sink_.Close()) return false;
  return OpenVolume();
}

bool Writer::OpenVolume() {
  // Tested before counting up, so the number still fits the header's single byte and volumes()
  // stays at the last volume opened.
  if (volume_ == kMostVolumes) {
    error_ = "more than " + std::to_string(kMostVolumes) + " volumes";
    return false;
  }
  ++volume_;
  if (!sink_.Open(volume_)) return false;
  // Cleared before the header is put, so that the header's 9 bytes count towards the volume's
  // size.
  written_ = 0;
  volume_size_ = volume_ == 1 ? first_size_ : later_size_;
  const Header header = MakeHeader(kWriterVersion, identity_, volume_);
  return Put(header.data(), header.size());
}

PackedEntry MakeEntry(const std::vector<uint8_t>& content, std::vector<uint8_t> stream,
                      bool compressed) {
  PackedEntry entry;
  entry.data.size = static_cast<uint32_t>(content.size());
  entry.data.crc = crc32::Compute(content.data(), content.size());
  // Data that does not shrink (already packed) goes in stored.
  if (compressed && stream.size() < content.size()) {
    // Reached only when the stream is strictly smaller; at equal size the method stays 0 and the
    // body empty, and the caller passes the content itself to Writer::Entry.
    entry.data.method = 1;
    entry.body = std::move(stream);
  }
  return entry;
}

// The register runs on from call to call, so the order of the pieces matters but not where they
// are cut: "AB" then "C" gives the same value as "ABC".
void Identity::Add(std::string_view text) {
  crc_ = crc32::Update(crc_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Identity::Add(const std::vector<uint8_t>& bytes) {
  crc_ = crc32::Update(crc_, bytes.data(), bytes.size());
}

}  // namespace unpack::container
