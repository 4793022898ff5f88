// The embedded tools' view of their operating system, over our DOS layer: DOS names resolved
// through the mapped drives, DOS error codes passed through. The tools run without a console,
// so what they print is kept for whoever wants to log it.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"
#include "unpack/tool_io.h"

namespace unpack {

class DosToolFiles : public ToolFiles {
 public:
  explicit DosToolFiles(platform::Dos& dos) : dos_(dos) {}

  int OpenForRead(std::string_view dos_name, int& handle) override;
  int Create(std::string_view dos_name, int& handle) override;
  int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) override;
  int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) override;
  int Close(int handle) override;
  bool SameFile(std::string_view a, std::string_view b) override { return dos_.SameFile(a, b); }
  void StandardOutput(std::string_view bytes) override { output_ += bytes; }

  const std::string& output() const { return output_; }

 private:
  platform::Dos& dos_;
  std::string output_;
};

}  // namespace unpack
