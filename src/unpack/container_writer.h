// Writing a container: records into volumes of at most a given size, each entry's data packed
// or stored, and the identity that ties the volumes of one container together. Pure: the
// volumes' bytes go to a sink the caller provides (filpack's host files, a test's buffers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace unpack::container {

inline constexpr uint8_t kWriterVersion = 20;

// Where the volumes go. Each call reports its own failure to the user and returns false.
class VolumeSink {
 public:
  virtual ~VolumeSink() = default;
  virtual bool Open(int volume) = 0;
  virtual bool Write(const uint8_t* bytes, size_t count) = 0;
  // The volume is complete.
  virtual bool Close() = 0;
};

// Records into volumes of at most `volume_size_bytes` (0: one volume of any size), or the
// first of `first_volume_bytes` and the others of `later_volume_bytes` (a first diskette that
// also holds other files). A record never straddles two volumes; data blocks are split where a
// volume ends, and each volume but the last ends with the end-of-volume record.
class Writer {
 public:
  Writer(VolumeSink& sink, uint64_t volume_size_bytes, uint32_t identity)
      : Writer(sink, volume_size_bytes, volume_size_bytes, identity) {}
  Writer(VolumeSink& sink, uint64_t first_volume_bytes, uint64_t later_volume_bytes,
         uint32_t identity);
  bool Start();
  bool Directory(const std::string& dos_path);
  bool Entry(const std::string& dos_name, const EntryData& data, const uint8_t* body,
             size_t body_bytes);
  bool Finish();
  int volumes() const { return volume_; }
  // Why the writer itself refused to go on (the sink reports its own failures): "" if not.
  const std::string& error() const { return error_; }

 private:
  bool Record(const std::vector<uint8_t>& bytes);
  bool Data(const uint8_t* data, size_t size);
  bool Fits(size_t bytes) const;
  bool Put(const uint8_t* data, size_t size);
  bool OpenVolume();
  bool NextVolume();

  VolumeSink& sink_;
  uint64_t first_size_, later_size_;
  uint64_t volume_size_;  // this volume's
  uint32_t identity_;
  int volume_ = 0;
  uint64_t written_ = 0;
  std::string error_;
};

// A volume's number is one byte.
inline constexpr int kMostVolumes = 255;

// The smallest volume a set may have: a header, a record and the end-of-volume byte.
inline constexpr uint64_t kSmallestVolumeBytes = 64;

// One file as an entry: its size and CRC, and as its body `stream`, the file's implode stream
// (`compressed`: whether there is one), when that is smaller; otherwise the file goes in
// stored, as an already packed file does.
struct PackedEntry {
  EntryData data;
  std::vector<uint8_t> body;  // empty and unused when stored: the content is the body
};
PackedEntry MakeEntry(const std::vector<uint8_t>& content, std::vector<uint8_t> stream,
                      bool compressed);

// The identity of a container: a hash of its directories, names and contents, so that the
// same tree gives the same container and a volume of another set is told apart.
class Identity {
 public:
  void Add(std::string_view text);
  void Add(const std::vector<uint8_t>& bytes);
  uint32_t value() const { return ~crc_; }

 private:
  uint32_t crc_ = crc32::kPreset;
};

}  // namespace unpack::container
