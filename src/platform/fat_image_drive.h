// A drive that is a diskette image: a FAT12/FAT16 volume read through fat_image. Images are
// read-only media, refused every write as a write-protected diskette is; nothing is ever
// written to the image.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/drive.h"
#include "platform/fat_image.h"

namespace platform {

// `open` gives the image's bytes, or nothing when it cannot be had; it is called at the first
// OpenRoot and again after a failed one, and the volume is mounted once it opens. `image_path`
// is kept for host programs that mount the image themselves.
std::unique_ptr<Drive> MakeImageDrive(std::function<std::unique_ptr<fat_image::Source>()> open,
                                      std::string image_path);

// .IMG, .IMA, .VFD or .DSK, in any case.
bool IsImageName(std::string_view host_name);

}  // namespace platform
