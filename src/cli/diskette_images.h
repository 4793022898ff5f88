// Diskette images on the command line: which host paths are images, the script an image holds,
// and the images (or folders) that follow it in a set. The images themselves are read by the
// platform's image drive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace cli {

// A regular file (not through a link) with an image's name: .IMG, .IMA, .VFD or .DSK.
bool IsDisketteImage(const std::string& host_path);

// The script in the image's root, as the installer's drive shows it: its one .FIL, or
// INSTALL.FIL among several. False with `error` when there is none or the image is unreadable.
bool FindImageScript(const std::string& image_path, std::string& dos_name, std::string& error);

// An image DISK1.IMG (any stem ending in 1) is followed by DISK2.IMG, DISK3.IMG ... beside it,
// up to the first number that is missing: images of any of the four extensions, else folders
// of that name; the same spelling first, else any letter case.
std::vector<std::string> SiblingImages(const std::string& image_path);

// A packed file's volume named IMAGE:NAME lies in a diskette image, NAME its DOS path there
// ("GAME.PAK", "SUB\\GAME.PAK"); IMAGE must be an image (IsDisketteImage).
bool IsImageVolume(const std::string& path);
// open(2) of a volume path: an IMAGE:NAME volume is read out of the image into an anonymous
// memory file, so that it reads as a host file does. -1 with errno set (EIO: the file is
// damaged in the image).
int OpenVolumeFile(const std::string& path, int flags);
// The same NAME in image `number` of the first one's set (DISK2.IMG beside DISK1.IMG).
std::optional<std::string> SiblingImageVolume(const std::string& first, int number);

// The medium a host path given for a drive stands for: an image drive for an image, a host
// directory drive otherwise.
std::unique_ptr<platform::Drive> MediumAt(const std::string& host_path);

}  // namespace cli
