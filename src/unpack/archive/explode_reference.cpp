// The plain decoder, read top to bottom: bits, codes, header, tokens. Every function starts with
// the rule of the stream it follows. Errors are the codec's table (implode.h):
//
//   kBadHeader      -1  literal coding not 0 or 1, or distance bits not 4, 5 or 6
//   kTruncated      -2  the input ran out before the end code
//   kDistanceTooFar -3  a copy reaches back before the first byte written
//   kWriteFailed    -5  the output would grow past the caller's limit
//
// The code tables are built here from their code lengths alone (codes.h), not taken from the
// fast decoder's tables, so that the two derive the codes independently.
#include "unpack/archive/explode_reference.h"

#include "unpack/archive/codes.h"
#include "unpack/archive/implode.h"

namespace archive::reference {
namespace {

constexpr int kMaxCodeBits = 13;  // the longest literal code

struct State {
  const uint8_t* stream;
  size_t size;
  size_t next = 2;   // the bit stream starts after the two header bytes
  uint32_t bit = 0;  // bits left of stream[next - 1], and their values
  int bits_left = 0;
  std::vector<uint8_t>* output;
  size_t max_output;
};

// One bit of the stream. Bytes are taken in order, each from its least significant bit up.
// Returns 0 or 1, or kTruncated past the last byte.
int Bit(State& s) {
  if (s.bits_left == 0) {
    if (s.next == s.size) return kTruncated;
    s.bit = s.stream[s.next++];
    s.bits_left = 8;
  }
  const int value = s.bit & 1;
  s.bit >>= 1;
  --s.bits_left;
  return value;
}

// A fixed-width field (a raw literal, a length's extra bits, a distance's low bits): `width`
// bits, the first one read being bit 0 of the value.
int Field(State& s, int width) {
  int value = 0;
  for (int i = 0; i < width; ++i) {
    const int bit = Bit(s);
    if (bit < 0) return bit;
    value |= bit << i;
  }
  return value;
}

// A prefix code as its canonical form: how many codes of each length, and the symbols in
// (length, symbol) order.
struct Code {
  int count[kMaxCodeBits + 1] = {};
  int symbol[256] = {};
};

// Builds a code from the code length of every symbol. The canonical code gives the first
// symbol of the shortest length all zeros and counts up, shifting left as lengths grow.
template <size_t N>
Code Construct(const std::array<uint8_t, N>& lengths) {
  Code code;
  for (uint8_t length : lengths) ++code.count[length];
  int offset[kMaxCodeBits + 2] = {};
  for (int length = 1; length <= kMaxCodeBits; ++length)
    offset[length + 1] = offset[length] + code.count[length];
  for (size_t s = 0; s < N; ++s) code.symbol[offset[lengths[s]]++] = static_cast<int>(s);
  return code;
}

// One symbol of a prefix code. Codes are sent most significant bit first, with every bit
// inverted against the canonical code: each bit read is flipped back, and the code so far is
// compared with the range of canonical codes of its length. All three codes are complete, so
// every pattern ends at a symbol before the longest length runs out.
int Decode(State& s, const Code& code) {
  int canonical = 0;  // the bits read so far, flipped back
  int first = 0;      // the first canonical code of the current length
  int index = 0;      // the position of that code's symbol in code.symbol
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    const int bit = Bit(s);
    if (bit < 0) return bit;
    canonical |= bit ^ 1;
    const int count = code.count[length];
    if (canonical - first < count) return code.symbol[index + canonical - first];
    index += count;
    first = (first + count) << 1;
    canonical <<= 1;
  }
  return kTruncated;  // not reached with complete codes
}

// Two header bytes: the literal coding (0 raw, 1 coded) and the number of low distance bits
// (4, 5 or 6, for windows of 1, 2 and 4 KB).
int Header(const State& s, bool& coded, int& distance_bits) {
  if (s.size < 2) return kTruncated;
  if (s.stream[0] > 1 || s.stream[1] < 4 || s.stream[1] > 6) return kBadHeader;
  coded = s.stream[0] == 1;
  distance_bits = s.stream[1];
  return kOk;
}

// A copy's length: a length symbol, then its extra bits added to the symbol's base. Length
// 519 is the end code.
int Length(State& s, const Code& length_code) {
  const int symbol = Decode(s, length_code);
  if (symbol < 0) return symbol;
  const int extra = Field(s, codes::kLengthExtra[symbol]);
  if (extra < 0) return extra;
  return codes::kLengthBase[symbol] + extra;
}

// A copy's distance: a distance symbol, then the low bits: 2 of them after a length of 2,
// otherwise as many as the header says. distance = symbol * 2^low + low bits + 1.
int Distance(State& s, const Code& distance_code, int length, int distance_bits) {
  const int symbol = Decode(s, distance_code);
  if (symbol < 0) return symbol;
  const int low_bits = length == 2 ? 2 : distance_bits;
  const int low = Field(s, low_bits);
  if (low < 0) return low;
  return (symbol << low_bits) + low + 1;
}

// Appends one byte, within the caller's limit.
int Put(State& s, uint8_t byte) {
  if (s.output->size() == s.max_output) return kWriteFailed;
  s.output->push_back(byte);
  return kOk;
}

// Tokens until the end code. A flag bit 0 is a literal (8 raw bits, or a symbol of the
// literal code), 1 a copy: `length` bytes from `distance` back, one at a time and forward, so
// a copy longer than its distance repeats the bytes it has just written. A distance past the
// first byte written is damage.
int Tokens(State& s, bool coded, int distance_bits) {
  const Code literal_code = Construct(codes::kLiteralCodeBits);
  const Code length_code = Construct(codes::kLengthCodeBits);
  const Code distance_code = Construct(codes::kDistanceCodeBits);
  for (;;) {
    const int flag = Bit(s);
    if (flag < 0) return flag;
    if (flag == 0) {
      const int literal = coded ? Decode(s, literal_code) : Field(s, 8);
      if (literal < 0) return literal;
      if (const int put = Put(s, static_cast<uint8_t>(literal)); put != kOk) return put;
      continue;
    }
    const int length = Length(s, length_code);
    if (length < 0) return length;
    if (length == codes::kEndLength) return kOk;
    const int distance = Distance(s, distance_code, length, distance_bits);
    if (distance < 0) return distance;
    if (static_cast<size_t>(distance) > s.output->size()) return kDistanceTooFar;
    for (int i = 0; i < length; ++i) {
      const uint8_t byte = (*s.output)[s.output->size() - static_cast<size_t>(distance)];
      if (const int put = Put(s, byte); put != kOk) return put;
    }
  }
}

}  // namespace

// The header, then the tokens. What follows the end code (padding to the byte, then anything)
// is not part of the stream.
int Explode(const uint8_t* stream, size_t size, std::vector<uint8_t>& output, size_t max_output) {
  output.clear();
  State s{stream, size, 2, 0, 0, &output, max_output};
  bool coded = false;
  int distance_bits = 0;
  if (const int header = Header(s, coded, distance_bits); header != kOk) return header;
  return Tokens(s, coded, distance_bits);
}

}  // namespace archive::reference
