// filpack create --images: a distribution written as fresh FAT12 diskette images DISK1.IMG,
// DISK2.IMG ... instead of DISKn folders, the files given with --add on diskette 1 beside the
// packed file's first volume.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace filpack {

struct ImageSetOptions {
  std::string size;              // "1.44M" ...
  std::vector<std::string> add;  // host files for diskette 1
  std::string directory;         // where DISKn.IMG go
  std::string name;              // the packed file's DOS name
};

// `pack(folder, first_bytes, later_bytes)` writes the packed file as folder/DISKn/NAME
// volumes, the first of at most first_bytes, the others of at most later_bytes (0, or its own
// exit status); `stamp` turns a host time into a DOS date and time. Each volume is sized to
// what its diskette has free: the first to what the --add files leave, the others to a whole
// empty diskette. Each image is written to a fresh temporary and renamed when complete.
// kPackFailed: `pack` failed with the status it returned in `pack_status`; else `error` says why.
enum class ImageSetResult { kOk, kBadRequest, kWriteFailed, kPackFailed };
ImageSetResult CreateImageSet(
    const ImageSetOptions& options,
    const std::function<int(const std::string&, uint64_t, uint64_t)>& pack,
    const std::function<void(time_t, uint16_t&, uint16_t&)>& stamp, std::string& error,
    int& pack_status);

}  // namespace filpack
