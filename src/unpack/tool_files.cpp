// DosToolFiles: each tool operation is one DOS layer call.
#include "unpack/tool_files.h"

namespace unpack {

int DosToolFiles::OpenForRead(std::string_view dos_name, int& handle) {
  return dos_.Open(dos_name, platform::open_mode::kRead, handle);
}

int DosToolFiles::Create(std::string_view dos_name, int& handle) {
  return dos_.Create(dos_name, 0, handle);  // normal attributes; truncates an existing file
}

int DosToolFiles::Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) {
  return dos_.Read(handle, buffer, count, done);
}

int DosToolFiles::Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) {
  return dos_.Write(handle, data, count, done);
}

int DosToolFiles::Close(int handle) {
  return dos_.Close(handle);
}

}  // namespace unpack
