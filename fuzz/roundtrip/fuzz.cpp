// Encode-decode fuzz target: the first byte picks literal coding, dictionary and level, the rest
// is the input; the decoded stream must be exactly the input, and the stream of pieces on two
// threads (one piece here) exactly the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unpack/archive/implode.h"

// Three passes share one read position: Implode fills a stream from short reads, ImplodePieces
// packs the same input from full reads, and Explode unpacks the first stream for comparison with
// the input. Any mismatch or failed status aborts, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  archive::ImplodeOptions options;
  options.literals =
      (choice & 1) ? archive::LiteralCoding::kAscii : archive::LiteralCoding::kBinary;
  // The settings share bits of the one byte. For 27, the odd value gives ASCII literals, 13 % 3 =
  // 1 gives 2048 bytes, bit 8 gives kBest, and the read size becomes 1 + 1 * 97 = 98.
  options.dictionary_bytes = 1024 << ((choice >> 1) % 3);
  options.level = (choice & 8)    ? archive::Level::kBest
                  : (choice & 16) ? archive::Level::kFast
                                  : archive::Level::kDefault;
  const size_t piece = 1 + (choice >> 4) * 97;
  const uint8_t* input = data + 1;
  const size_t input_size = size - 1;

  std::vector<uint8_t> stream;
  size_t at = 0;
  auto write_stream = [&](const uint8_t* bytes, size_t count) {
    stream.insert(stream.end(), bytes, bytes + count);
    return true;
  };
  int result = archive::Implode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = count < piece ? count : piece;
        // Once the input is used up this gives 0, the callback's only sign of the end.
        if (n > input_size - at) n = input_size - at;
        std::memcpy(buffer, input + at, n);
        at += n;
        return static_cast<long>(n);
      },
      write_stream, options);
  if (result != archive::kOk) std::abort();
  std::vector<uint8_t> pieces;
  auto write_pieces = [&](const uint8_t* bytes, size_t count) {
    pieces.insert(pieces.end(), bytes, bytes + count);
    return true;
  };
  // The callbacks capture the position by reference, so without this reset the next pass would see
  // empty input.
  at = 0;
  result = archive::ImplodePieces(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = count < input_size - at ? count : input_size - at;
        std::memcpy(buffer, input + at, n);
        at += n;
        return static_cast<long>(n);
      },
      write_pieces, options, 2);
  // Above kPieceBytes the two streams may differ, so only the status is checked there.
  if (result != archive::kOk || (input_size <= archive::kPieceBytes && pieces != stream))
    std::abort();

  std::vector<uint8_t> output;
  at = 0;
  result = archive::Explode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = count < stream.size() - at ? count : stream.size() - at;
        std::memcpy(buffer, stream.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* bytes, size_t count) {
        output.insert(output.end(), bytes, bytes + count);
        return true;
      });
  // The size test comes first, so memcmp cannot read past a short output.
  if (result != archive::kOk || output.size() != input_size ||
      (input_size > 0 && std::memcmp(output.data(), input, input_size) != 0))
    std::abort();
  return 0;
}
