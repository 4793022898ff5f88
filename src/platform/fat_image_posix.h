// Diskette image files on the host: opened read-only, never through a link, and only when
// they are regular files.
#pragma once

#include <memory>
#include <string>

#include "platform/drive.h"
#include "platform/fat_image.h"

namespace platform {

// The image's bytes; nothing when `host_path` cannot be opened or is no regular file, with
// errno set.
std::unique_ptr<fat_image::Source> OpenImageFile(const std::string& host_path);

// A diskette drive holding the image at `host_path`, opened when first read.
std::unique_ptr<Drive> MakeImageFileDrive(std::string host_path);

}  // namespace platform
