// The implode codec against the published vectors, malformed streams built field by field, and
// round trips over a table of inputs, coding modes and dictionary sizes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "unpack/archive/codes.h"
#include "unpack/archive/explode_reference.h"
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

// Decodes through the callbacks, and checks that the plain decoder agrees (the same result and
// the same bytes, up to an error too) and that decoding into a buffer agrees: with room to
// spare the same result and bytes; a decoded stream also into exactly its size, and one byte
// less ends with kWriteFailed after filling the buffer with the right bytes.
int Explode(const Bytes& stream, Bytes& output, size_t piece = SIZE_MAX) {
  output.clear();
  const int result = archive::Explode(Reader(stream, piece), Writer(output));
  Bytes plain;
  EXPECT_EQ(archive::reference::Explode(stream.data(), stream.size(), plain), result);
  EXPECT_EQ(plain, output);
  Bytes roomy(output.size() + 1000);
  size_t written = SIZE_MAX;
  EXPECT_EQ(
      archive::ExplodeBuffer(stream.data(), stream.size(), roomy.data(), roomy.size(), written),
      result);
  roomy.resize(std::min(written, roomy.size()));
  EXPECT_EQ(roomy, output);
  if (result == archive::kOk) {
    Bytes exact(output.size());
    EXPECT_EQ(
        archive::ExplodeBuffer(stream.data(), stream.size(), exact.data(), exact.size(), written),
        archive::kOk);
    EXPECT_EQ(written, output.size());
    EXPECT_EQ(exact, output);
    if (!output.empty()) {
      Bytes tight(output.size() - 1);
      EXPECT_EQ(
          archive::ExplodeBuffer(stream.data(), stream.size(), tight.data(), tight.size(), written),
          archive::kWriteFailed);
      EXPECT_EQ(written, tight.size());
      EXPECT_TRUE(std::equal(tight.begin(), tight.end(), output.begin()));
      EXPECT_EQ(archive::reference::Explode(stream.data(), stream.size(), plain, tight.size()),
                archive::kWriteFailed);
      EXPECT_EQ(plain, tight);
    }
  }
  return result;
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

TEST(Explode, RejectsDamagedStreams) {
  const struct {
    const char* what;
    Bytes stream;
    int error;
  } cases[] = {
      {"empty input", {}, archive::kTruncated},
      {"header only half there", {0x00}, archive::kTruncated},
      {"literal coding 2", FromHex("02 06 01 FF"), archive::kBadHeader},
      {"dictionary bits 3", FromHex("00 03 01 FF"), archive::kBadHeader},
      {"dictionary bits 7", FromHex("00 07 01 FF"), archive::kBadHeader},
      {"ends before the end code", FromHex("00 04 82 24 25 8F"), archive::kTruncated},
      {"header and nothing else", FromHex("00 06"), archive::kTruncated},
      // A copy of length 3 from distance 5 (symbol 0, low bits 4) before any byte exists.
      {"first token copies",
       BitWriter(0, 6).Code("1").Code("11").Code("11").Field(4, 6).End().Done(),
       archive::kDistanceTooFar},
      // Two bytes out, then a length-2 copy from distance 3.
      {"copy one past the start",
       BitWriter(0, 4)
           .Literal('a')
           .Literal('b')
           .Code("1")
           .Code("101")
           .Code("11")
           .Field(2, 2)
           .End()
           .Done(),
       archive::kDistanceTooFar},
      // The end code cut inside its extra bits.
      {"end code cut short", BitWriter(1, 5).Code("1").Code("0000000").Field(15, 4).Done(),
       archive::kTruncated},
  };
  for (const auto& c : cases) {
    Bytes output;
    EXPECT_EQ(Explode(c.stream, output), c.error) << c.what;
  }
}

TEST(Explode, AcceptsTheLongestCopyAndFarthestDistanceOfEachDictionary) {
  for (int bits : {4, 5, 6}) {
    const uint32_t window = 1u << (bits + 6);
    Bytes input(window);
    for (uint32_t i = 0; i < window; ++i) input[i] = static_cast<uint8_t>(i * 7 + i / 256);
    BitWriter writer(0, bits);
    for (uint8_t byte : input) writer.Literal(byte);
    // Length 518 (symbol 15, extra 254) from distance `window` (symbol 63, all low bits set).
    writer.Code("1").Code("0000000").Field(254, 8).Code("00000000").Field(window / 64 - 1, bits);
    Bytes output;
    ASSERT_EQ(Explode(writer.End().Done(), output), archive::kOk) << bits;
    Bytes expected = input;
    for (int i = 0; i < 518; ++i) expected.push_back(expected[expected.size() - window]);
    EXPECT_EQ(output, expected) << bits;
  }
}

TEST(Explode, IgnoresBytesAfterTheEndCode) {
  Bytes output;
  EXPECT_EQ(Explode(FromHex("00 06 82 02 FE 01 DE AD BE EF"), output), archive::kOk);
  EXPECT_EQ(output, FromText("A"));
}

TEST(Explode, ReportsCallbackFailures) {
  Bytes stream = FromHex("00 06 82 02 FE 01");
  Bytes sink;
  EXPECT_EQ(archive::Explode([](uint8_t*, size_t) -> long { return -1; }, Writer(sink)),
            archive::kReadFailed);
  EXPECT_EQ(archive::Explode(Reader(stream), [](const uint8_t*, size_t) { return false; }),
            archive::kWriteFailed);
}

// Every cut of a stream and every single flipped bit either decodes or fails with an entry of
// the error table; nothing reads or writes out of bounds (the suite runs under ASan too).
TEST(Explode, SurvivesEveryTruncationAndFlippedBit) {
  Bytes input = FromText("It was the best of times, it was the worst of times, it was the age");
  for (auto coding : {archive::LiteralCoding::kBinary, archive::LiteralCoding::kAscii}) {
    const Bytes stream = Implode(input, {coding, 1024, archive::Level::kFast});
    Bytes output;
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      Bytes shorter(stream.begin(), stream.begin() + cut);
      EXPECT_LT(Explode(shorter, output), 0) << cut;
    }
    for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
      Bytes flipped = stream;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      int result = Explode(flipped, output);
      EXPECT_TRUE(result == archive::kOk || (result >= -3 && result < 0)) << bit << " " << result;
    }
  }
}

Bytes Pattern(size_t size, uint32_t seed, int alphabet) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// Noise behind a valid header: mostly damaged streams, some that end by chance; the two
// decoders must agree on each (the helper compares them).
TEST(Explode, AgreesWithThePlainDecoderOnNoise) {
  for (uint32_t seed = 0; seed < 3000; ++seed) {
    Bytes stream = Pattern(3 + seed % 200, seed, 256);
    // Sparse set bits make long runs of literals and short copies, dense ones copies and ends.
    if (seed % 4 == 0)
      for (auto& b : stream) b &= static_cast<uint8_t>(seed >> 2);
    stream[0] = static_cast<uint8_t>(seed & 1);
    stream[1] = static_cast<uint8_t>(4 + seed % 3);
    Bytes output;
    Explode(stream, output, 1 + seed % 7);
  }
}

Bytes TextLike(size_t size) {
  const std::string words[] = {
      "the ", "installer ", "copies ",          "files ",      "to ", "C:\\GAMES\\",
      "and ", "edits ",     "AUTOEXEC.BAT\r\n", "CONFIG.SYS ", "\t",  "  "};
  std::mt19937 random(7);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string& w = words[random() % std::size(words)];
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  bytes.resize(size);
  return bytes;
}

struct RoundTripInput {
  const char* name;
  Bytes bytes;
};

std::vector<RoundTripInput> RoundTripInputs() {
  std::vector<RoundTripInput> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0xFF, 0xFF}},
      {"518-byte run", Bytes(518, 'a')},
      {"519-byte run", Bytes(519, 0)},
      {"run of 100000", Bytes(100000, 0xE0)},
      {"text", TextLike(50000)},
      {"incompressible", Pattern(70000, 1, 256)},
      {"two symbols", Pattern(30000, 2, 2)},
      {"far larger than the dictionary", Pattern(300000, 3, 5)},
  };
  // Repeats at the edge of every window size and of the length-2 reach.
  for (size_t period : {255, 256, 257, 1023, 1024, 1025, 2048, 4095, 4096, 4097}) {
    Bytes block = Pattern(period, static_cast<uint32_t>(period), 256);
    Bytes repeated;
    for (int i = 0; i < 4; ++i) repeated.insert(repeated.end(), block.begin(), block.end());
    inputs.push_back({"repeat", repeated});
  }
  for (size_t size : {3, 7, 100, 517, 4097, 65535, 65536, 65537, 131072 + 13})
    inputs.push_back({"random size", Pattern(size, static_cast<uint32_t>(size), 16)});
  return inputs;
}

TEST(Implode, RoundTripsEveryInputInEveryMode) {
  const auto inputs = RoundTripInputs();
  for (auto coding : {archive::LiteralCoding::kBinary, archive::LiteralCoding::kAscii}) {
    for (int dictionary : {1024, 2048, 4096}) {
      for (auto level : {archive::Level::kFast, archive::Level::kDefault, archive::Level::kBest}) {
        for (const auto& input : inputs) {
          const Bytes stream = Implode(input.bytes, {coding, dictionary, level});
          ASSERT_GE(stream.size(), 4u);
          EXPECT_EQ(stream[0], static_cast<uint8_t>(coding));
          EXPECT_EQ(stream[1], dictionary == 1024 ? 4 : dictionary == 2048 ? 5 : 6);
          Bytes output;
          EXPECT_EQ(Explode(stream, output), archive::kOk) << input.name;
          EXPECT_TRUE(output == input.bytes)
              << input.name << " size " << input.bytes.size() << " dictionary " << dictionary
              << " ascii " << (coding == archive::LiteralCoding::kAscii) << " level "
              << static_cast<int>(level);
        }
      }
    }
  }
}

// `size` bytes that end where an unmapped page begins: a read or write one byte past them faults.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (size + page_ - 1) / page_ * page_ + page_;
    void* map = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<uint8_t*>(map);
    if (mprotect(map_ + span_ - page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
  }
  ~Guarded() { munmap(map_, span_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  uint8_t* data() const { return map_ + span_ - page_ - size_; }

 private:
  size_t size_, page_ = 0, span_ = 0;
  uint8_t* map_ = nullptr;
};

// The decoder's fast loop loads eight input bytes at a time and writes copies and literal runs
// in wide pieces: near the end of the stream and of the output it must touch neither byte past.
TEST(Explode, IntoABufferNeverTouchesABytePastStreamOrOutput) {
  std::vector<RoundTripInput> inputs = RoundTripInputs();
  for (size_t period : {2, 3, 5, 7, 9, 12, 15, 16, 17, 31}) {
    Bytes block = Pattern(period, static_cast<uint32_t>(period), 256);
    Bytes repeated;
    while (repeated.size() < 3000) repeated.insert(repeated.end(), block.begin(), block.end());
    inputs.push_back({"short period", repeated});
  }
  for (auto coding : {archive::LiteralCoding::kBinary, archive::LiteralCoding::kAscii}) {
    for (auto level : {archive::Level::kFast, archive::Level::kDefault}) {
      for (const auto& input : inputs) {
        const Bytes stream = Implode(input.bytes, {coding, 4096, level});
        const size_t size = input.bytes.size();
        // Every capacity near the end, where the fast loop hands over to the careful one.
        for (size_t cut = 0; cut <= std::min<size_t>(size, 700); cut += cut < 64 ? 1 : 5) {
          Guarded in(stream.size()), out(size - cut);
          std::copy(stream.begin(), stream.end(), in.data());
          size_t written = SIZE_MAX;
          const int result =
              archive::ExplodeBuffer(in.data(), stream.size(), out.data(), size - cut, written);
          ASSERT_EQ(result, cut == 0 ? archive::kOk : archive::kWriteFailed)
              << input.name << " size " << size << " cut " << cut;
          ASSERT_EQ(written, size - cut);
          ASSERT_TRUE(std::equal(out.data(), out.data() + written, input.bytes.begin()))
              << input.name << " cut " << cut;
        }
        // Streams cut short, each ending at the guard.
        for (size_t keep = 0; keep + 1 < stream.size(); keep += 1 + stream.size() / 64) {
          Guarded in(keep), out(size);
          std::copy_n(stream.begin(), keep, in.data());
          size_t written = SIZE_MAX;
          EXPECT_LT(archive::ExplodeBuffer(in.data(), keep, out.data(), size, written), 0)
              << input.name << " keep " << keep;
          ASSERT_LE(written, size);
        }
      }
    }
  }
}

TEST(Implode, StreamsThroughTinyReadsAndWrites) {
  Bytes input = TextLike(20000);
  for (auto level : {archive::Level::kFast, archive::Level::kDefault, archive::Level::kBest}) {
    Bytes whole = Implode(input, {archive::LiteralCoding::kBinary, 4096, level});
    Bytes pieces = Implode(input, {archive::LiteralCoding::kBinary, 4096, level}, 3);
    EXPECT_EQ(whole, pieces);
    Bytes output;
    EXPECT_EQ(Explode(pieces, output, 1), archive::kOk);
    EXPECT_TRUE(output == input);
  }
}

TEST(Implode, EmptyInputIsHeaderAndEndCode) {
  EXPECT_EQ(Implode({}, {}), FromHex("00 06 01 FF"));
  EXPECT_EQ(Implode({}, {archive::LiteralCoding::kAscii, 1024}), FromHex("01 04 01 FF"));
}

TEST(Implode, CompressesRunsAndText) {
  // A run is one literal and a chain of 518-byte copies of about 3 bytes each; text at least
  // halves.
  EXPECT_LT(Implode(Bytes(100000, 'x'), {}).size(), 100000u / 518 * 3 + 20);
  Bytes text = TextLike(100000);
  size_t fast = Implode(text, {}).size();
  size_t best =
      Implode(text, {archive::LiteralCoding::kBinary, 4096, archive::Level::kBest}).size();
  EXPECT_LT(fast, text.size() / 2);
  EXPECT_LE(best, fast);
}

// The fewest bits any stream of binary literals and copies can spend on `input`, by trying
// every distance and every length at every position.
size_t ShortestStreamBytes(const Bytes& input, int dictionary_bits) {
  const size_t n = input.size();
  const size_t window = size_t{1} << (dictionary_bits + 6);
  std::vector<uint32_t> bits(n + 1, UINT32_MAX);
  bits[0] = 0;
  auto length_bits = [](size_t length) {
    int s = 15;
    while (archive::codes::kLengthBase[s] > length) --s;
    return 1 + archive::codes::kLengthCodeBits[s] + archive::codes::kLengthExtra[s];
  };
  for (size_t i = 0; i < n; ++i) {
    bits[i + 1] = std::min(bits[i + 1], bits[i] + 9);
    for (size_t distance = 1; distance <= std::min(i, window); ++distance) {
      for (size_t length = 1; length <= 518 && i + length <= n; ++length) {
        if (input[i + length - 1] != input[i + length - 1 - distance]) break;
        if (length == 1 || (length == 2 && distance > 256)) continue;
        const int low_bits = length == 2 ? 2 : dictionary_bits;
        const uint32_t cost = bits[i] + length_bits(length) + low_bits +
                              archive::codes::kDistanceCodeBits[(distance - 1) >> low_bits];
        bits[i + length] = std::min(bits[i + length], cost);
      }
    }
  }
  return 2 + (bits[n] + 16 + 7) / 8;
}

TEST(Implode, BestLevelFindsTheShortestParse) {
  const struct {
    const char* name;
    Bytes input;
    int dictionary;
  } cases[] = {
      {"text", TextLike(2500), 1024},
      {"four symbols", Pattern(2500, 9, 4), 1024},
      {"text, whole window", TextLike(2000), 4096},
  };
  for (const auto& c : cases) {
    const int dictionary_bits = c.dictionary == 1024 ? 4 : 6;
    const size_t best =
        Implode(c.input, {archive::LiteralCoding::kBinary, c.dictionary, archive::Level::kBest})
            .size();
    EXPECT_EQ(best, ShortestStreamBytes(c.input, dictionary_bits)) << c.name;
  }
}

// Long matches and runs placed at every offset around the edges of the shortest-path blocks
// (16 KB of positions; the first edge included), where a copy longer than what is left of the
// block used to leave the path to steps of an earlier block: each input round-trips at every
// level, and the best level is never larger than the default.
struct EdgeCase {
  std::string name;
  Bytes bytes;
};

std::vector<EdgeCase> BlockEdgeInputs() {
  std::vector<EdgeCase> cases;
  // 4,468 random bytes, then everything repeats from 3,000 back.
  Bytes repeating = Pattern(40000, 11, 256);
  for (size_t i = 4468; i < repeating.size(); ++i) repeating[i] = repeating[i - 3000];
  cases.push_back({"repeat at distance 3000 from 4468", repeating});
  cases.push_back({"200000 zero bytes", Bytes(200000, 0)});
  std::vector<int> offsets;
  for (int k = -530; k <= 8; ++k)
    if (k >= -12 || (k >= -270 && k <= -250) || k <= -510 || k % 9 == 0) offsets.push_back(k);
  for (size_t edge : {size_t{16384}, size_t{32768}}) {
    for (int k : offsets) {
      const size_t start = edge + k;
      for (size_t length : {size_t{300}, size_t{600}}) {
        Bytes bytes = Pattern(start + length + 700, static_cast<uint32_t>(start), 256);
        for (size_t i = start; i < start + length; ++i) bytes[i] = bytes[i - 1000];
        cases.push_back(
            {"copy of " + std::to_string(length) + " at " + std::to_string(start), bytes});
      }
      Bytes run = Pattern(start + 2000, static_cast<uint32_t>(start) + 1, 256);
      std::fill(run.begin() + start, run.begin() + start + 1000, 0x20);
      cases.push_back({"run at " + std::to_string(start), run});
    }
  }
  return cases;
}

TEST(Implode, BestLevelIsExactAndNoLargerAroundBlockEdges) {
  for (const auto& c : BlockEdgeInputs()) {
    for (auto coding : {archive::LiteralCoding::kBinary, archive::LiteralCoding::kAscii}) {
      size_t sizes[3];
      for (auto level : {archive::Level::kFast, archive::Level::kDefault, archive::Level::kBest}) {
        const Bytes stream = Implode(c.bytes, {coding, 4096, level});
        Bytes output;
        ASSERT_EQ(Explode(stream, output), archive::kOk) << c.name;
        ASSERT_TRUE(output == c.bytes) << c.name << " level " << static_cast<int>(level);
        sizes[static_cast<int>(level)] = stream.size();
      }
      EXPECT_LE(sizes[2], sizes[1])
          << c.name << " ascii " << (coding == archive::LiteralCoding::kAscii);
    }
  }
}

// Calls with one state share its tables: whatever an earlier call left there (one cut off by a
// callback that throws, one on a larger input, one made from inside a callback included), a
// stream depends on its input alone.
TEST(Implode, StreamsDoNotDependOnEarlierCalls) {
  const Bytes input = TextLike(60000);
  archive::ImplodeState state;
  auto implode = [&state](const Bytes& bytes, const archive::ImplodeOptions& options) {
    Bytes stream;
    EXPECT_EQ(archive::Implode(Reader(bytes), Writer(stream), options, state), archive::kOk);
    return stream;
  };
  for (auto level : {archive::Level::kFast, archive::Level::kDefault, archive::Level::kBest}) {
    const archive::ImplodeOptions options{archive::LiteralCoding::kBinary, 4096, level};
    const Bytes first = Implode(input, options);
    EXPECT_EQ(implode(input, options), first);
    EXPECT_EQ(implode(TextLike(300), options), Implode(TextLike(300), options));
    implode(Pattern(200000, 5, 7), options);
    EXPECT_EQ(implode(input, options), first);
    // A call from inside a read callback, on the same state, while it is in use.
    Bytes nested_stream, inner;
    size_t read_so_far = 0;
    auto nesting = [&](uint8_t* buffer, size_t count) -> long {
      if (read_so_far == 0) inner = implode(TextLike(5000), options);
      const size_t n = std::min(count, input.size() - read_so_far);
      std::copy_n(input.data() + read_so_far, n, buffer);
      read_so_far += n;
      return static_cast<long>(n);
    };
    EXPECT_EQ(archive::Implode(nesting, Writer(nested_stream), options, state), archive::kOk);
    EXPECT_EQ(nested_stream, first);
    EXPECT_EQ(inner, Implode(TextLike(5000), options));
    for (size_t cut : {size_t{5000}, size_t{40000}}) {
      Bytes other = input;
      std::reverse(other.begin(), other.end());
      size_t at = 0;
      auto throwing = [&](uint8_t* buffer, size_t count) -> long {
        if (at >= cut) throw std::runtime_error("cut off");
        size_t n = std::min({count, cut - at, size_t{1000}});
        std::copy_n(other.data() + at, n, buffer);
        at += n;
        return static_cast<long>(n);
      };
      Bytes sink;
      EXPECT_THROW(archive::Implode(throwing, Writer(sink), options, state), std::runtime_error);
      const Bytes again = implode(input, options);
      EXPECT_EQ(again, first) << static_cast<int>(level) << " after a cut at " << cut;
      Bytes output;
      EXPECT_EQ(Explode(again, output), archive::kOk);
      EXPECT_TRUE(output == input);
    }
  }
}

// Pieces make the same stream on any number of threads; a stream of one piece is the one
// Implode makes; each decodes to its input. Sizes at the edges of pieces and of the groups read
// at once (two pieces per thread).
TEST(Implode, PiecesMakeTheSameStreamOnAnyNumberOfThreads) {
  const size_t piece = archive::kPieceBytes;
  Bytes mixed = TextLike(3 * piece);
  const Bytes noise = Pattern(piece, 21, 256);
  std::copy(noise.begin(), noise.begin() + piece / 2, mixed.begin() + piece - 1000);
  const struct {
    size_t size;
    archive::Level level;
  } cases[] = {
      {0, archive::Level::kDefault},          {3000, archive::Level::kDefault},
      {piece, archive::Level::kFast},         {2 * piece, archive::Level::kDefault},
      {2 * piece + 1, archive::Level::kFast}, {3 * piece, archive::Level::kDefault},
  };
  for (const auto& c : cases) {
    const Bytes input(mixed.begin(), mixed.begin() + c.size);
    for (auto coding : {archive::LiteralCoding::kBinary, archive::LiteralCoding::kAscii}) {
      const archive::ImplodeOptions options{coding, c.size % 2 ? 2048 : 4096, c.level};
      Bytes first;
      for (int threads : {1, 2, 3, 8}) {
        Bytes stream;
        ASSERT_EQ(archive::ImplodePieces(Reader(input, 70000), Writer(stream), options, threads),
                  archive::kOk);
        if (threads == 1) {
          first = stream;
          Bytes output;
          EXPECT_EQ(Explode(stream, output), archive::kOk);
          EXPECT_TRUE(output == input) << c.size;
          if (c.size <= piece) {
            EXPECT_EQ(stream, Implode(input, options)) << c.size;
          }
        } else {
          EXPECT_EQ(stream, first) << c.size << " on " << threads << " threads";
        }
      }
    }
  }
}

// Many streams at once come back in order, each the one Implode makes, on any number of
// threads; an input source that stops (or throws) ends the list after the inputs before it.
TEST(Implode, EachInputOnAnyNumberOfThreadsComesBackInOrder) {
  std::vector<Bytes> inputs;
  for (uint32_t i = 0; i < 30; ++i)
    inputs.push_back(i % 3 ? TextLike(100 + i * 997) : Pattern(i * 3001, i, 1 + i * 8));
  const archive::ImplodeOptions options{archive::LiteralCoding::kBinary, 4096,
                                        archive::Level::kDefault};
  std::vector<Bytes> expected;
  for (const Bytes& input : inputs) expected.push_back(Implode(input, options));
  for (int threads : {1, 2, 3, 8}) {
    for (size_t stop : {inputs.size(), size_t{17}, size_t{0}}) {
      for (bool throws : {false, true}) {
        size_t given = 0;
        archive::ImplodeEach each(
            [&](Bytes& input) {
              if (given == stop) {
                if (throws) throw std::runtime_error("source failed");
                return false;
              }
              input = inputs[given++];
              return true;
            },
            options, threads, 100000);
        size_t taken = 0;
        Bytes input, stream;
        int result = archive::kOk;
        try {
          while (each.Take(input, stream, result)) {
            ASSERT_LT(taken, stop);
            EXPECT_EQ(result, archive::kOk);
            EXPECT_TRUE(input == inputs[taken]) << taken;
            EXPECT_TRUE(stream == expected[taken]) << taken << " on " << threads;
            ++taken;
          }
          EXPECT_FALSE(throws);
        } catch (const std::runtime_error&) {
          EXPECT_TRUE(throws);
        }
        EXPECT_EQ(taken, stop) << threads;
      }
    }
  }
}

TEST(Implode, RejectsUnknownParametersAndReportsCallbackFailures) {
  Bytes input = TextLike(100);
  Bytes sink;
  EXPECT_EQ(archive::Implode(Reader(input), Writer(sink), {archive::LiteralCoding::kBinary, 512}),
            archive::kBadParameter);
  EXPECT_EQ(
      archive::Implode(Reader(input), Writer(sink), {static_cast<archive::LiteralCoding>(2), 4096}),
      archive::kBadParameter);
  EXPECT_EQ(archive::Implode([](uint8_t*, size_t) -> long { return -1; }, Writer(sink), {}),
            archive::kReadFailed);
  EXPECT_EQ(archive::Implode(Reader(input), [](const uint8_t*, size_t) { return false; }, {}),
            archive::kWriteFailed);
  EXPECT_EQ(
      archive::Implode(Reader(input), Writer(sink),
                       {archive::LiteralCoding::kBinary, 4096, static_cast<archive::Level>(3)}),
      archive::kBadParameter);
  // Running out of memory anywhere (here: in a callback) is an error result, never an abort.
  EXPECT_EQ(archive::ImplodePieces(Reader(input), Writer(sink),
                                   {archive::LiteralCoding::kBinary, 512}, 2),
            archive::kBadParameter);
  EXPECT_EQ(
      archive::ImplodePieces([](uint8_t*, size_t) -> long { return -1; }, Writer(sink), {}, 2),
      archive::kReadFailed);
  EXPECT_EQ(archive::ImplodePieces(
                Reader(input), [](const uint8_t*, size_t) { return false; }, {}, 2),
            archive::kWriteFailed);
  auto starved = [](uint8_t*, size_t) -> long { throw std::bad_alloc(); };
  EXPECT_EQ(archive::Implode(starved, Writer(sink), {}), archive::kOutOfMemory);
  EXPECT_EQ(archive::Explode(starved, Writer(sink)), archive::kOutOfMemory);
}

}  // namespace
