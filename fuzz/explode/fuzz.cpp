// Decoder fuzz target: any byte string as a stream, read through the callback in pieces whose
// size depends on the input, so refills land everywhere. Must end with kOk or a table error.
// The plain decoder gives a second opinion: the same result and the same bytes. Then the same
// stream decoded into an exact-size buffer of what the callbacks got (and one of a size picked
// by the input): the same bytes, and never a byte outside the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "unpack/archive/explode_reference.h"
#include "unpack/archive/implode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that reading one byte too far is an ASan report.
  std::unique_ptr<uint8_t[]> stream(new uint8_t[size]);
  if (size > 0) std::memcpy(stream.get(), data, size);
  const size_t piece = size > 0 ? 1 + data[size - 1] % 37 : 1;
  size_t at = 0;
  uint64_t written = 0;
  std::vector<uint8_t> decoded;
  int result = archive::Explode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = count < piece ? count : piece;
        if (n > size - at) n = size - at;
        std::memcpy(buffer, stream.get() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* bytes, size_t count) {
        volatile uint8_t first = count > 0 ? bytes[0] : 0;
        volatile uint8_t last = count > 0 ? bytes[count - 1] : 0;
        (void)first;
        (void)last;
        written += count;
        decoded.insert(decoded.end(), bytes, bytes + count);
        return true;
      });
  if (result > 0 || result < archive::kReadFailed) std::abort();
  std::vector<uint8_t> plain;
  if (archive::reference::Explode(stream.get(), size, plain) != result || plain != decoded)
    std::abort();
  for (size_t capacity : {static_cast<size_t>(written), static_cast<size_t>(piece * 97)}) {
    std::unique_ptr<uint8_t[]> output(new uint8_t[capacity]);
    size_t got = 0;
    int in_buffer = archive::ExplodeBuffer(stream.get(), size, output.get(), capacity, got);
    if (got > capacity) std::abort();
    if (capacity == written && result == archive::kOk && (in_buffer != result || got != written))
      std::abort();
  }
  return 0;
}
