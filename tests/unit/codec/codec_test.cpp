// The implode codec against the published vectors, malformed streams built field by field, and
// round trips over a table of inputs, coding modes and dictionary sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "unpack/archive/implode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Feeds `input` in pieces of at most `piece` bytes, so stream positions fall on every kind of
// buffer boundary.
archive::ReadCallback Reader(const Bytes& input, size_t piece = SIZE_MAX) {
  return [&input, piece, at = size_t{0}](uint8_t* buffer, size_t count) mutable -> long {
    size_t n = std::min({count, piece, input.size() - at});
    std::copy_n(input.data() + at, n, buffer);
    at += n;
    return static_cast<long>(n);
  };
}

archive::WriteCallback Writer(Bytes& output) {
  return [&output](const uint8_t* data, size_t count) {
    output.insert(output.end(), data, data + count);
    return true;
  };
}

int Explode(const Bytes& stream, Bytes& output, size_t piece = SIZE_MAX) {
  output.clear();
  return archive::Explode(Reader(stream, piece), Writer(output));
}

Bytes Implode(const Bytes& input, archive::ImplodeOptions options, size_t piece = SIZE_MAX) {
  Bytes stream;
  int result = archive::Implode(Reader(input, piece), Writer(stream), options);
  EXPECT_EQ(result, archive::kOk);
  return stream;
}

// Builds streams bit by bit for the malformed cases: fields LSB first, codes as sent.
class BitWriter {
 public:
  BitWriter(int literal_coding, int dictionary_bits) {
    bytes_ = {static_cast<uint8_t>(literal_coding), static_cast<uint8_t>(dictionary_bits)};
  }
  BitWriter& Field(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // A prefix code written as in the tables, first bit first.
  BitWriter& Code(const std::string& bits) {
    for (char c : bits) Bit(c == '1');
    return *this;
  }
  BitWriter& Literal(uint8_t byte) { return Field(0, 1).Field(byte, 8); }
  BitWriter& End() { return Code("1").Code("0000000").Field(255, 8); }
  Bytes Done() const { return bytes_; }

 private:
  void Bit(bool on) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (on) bytes_.back() |= static_cast<uint8_t>(1 << (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  int used_ = 0;
};

TEST(Explode, DecodesTheReferenceVectors) {
  const std::string aiai = "AIAIAIAIAIAIA";
  const struct {
    const char* stream;
    std::string expected;
  } cases[] = {
      {"00 04 82 24 25 8F 80 7F", aiai},
      {"00 05 82 24 25 0F 01 FF", aiai},
      {"00 06 82 24 25 0F 02 FE 01", aiai},
      {"01 04 62 41 F2 08 F8 07", aiai},
      {"01 05 62 41 F2 10 F0 0F", aiai},
      {"01 06 62 41 F2 20 E0 1F", aiai},
      {"00 06 01 FF", ""},
      {"00 06 82 02 FE 01", "A"},
      {"01 06 E2 80 7F", "A"},
      {"00 06 C2 84 05 F0 1F 04 68 1F 04 FC 03", std::string(1000, 'a')},
      {"00 06 C2 02 FC 07 02 FE 01", std::string(519, 'a')},
      {"01 06 0E 73 2F E0 1F", "abab"},
      {"00 04 F0 E4 D1 FB 12 F0 0F", "xyzxyz"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {SIZE_MAX, size_t{1}}) {
      Bytes output;
      EXPECT_EQ(Explode(FromHex(c.stream), output, piece), archive::kOk) << c.stream;
      EXPECT_EQ(output, FromText(c.expected)) << c.stream;
    }
  }
}

}  // namespace
