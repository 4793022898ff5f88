// The three fixed prefix codes of the implode stream, built at compile time from their code
// lengths: wire codes for an LSB-first bit writer, and one-level decode tables indexed by the
// next bits of an LSB-first bit buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace archive::codes {

inline constexpr int kEndLength = 519;  // the length that ends the stream
inline constexpr int kMaxCopy = 518;
inline constexpr int kMaxWindow = 4096;

inline constexpr std::array<uint8_t, 16> kLengthCodeBits = {3, 2, 3, 3, 4, 4, 4, 5,
                                                            5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr std::array<uint16_t, 16> kLengthBase = {2,  3,  4,  5,  6,  7,  8,   9,
                                                         10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr std::array<uint8_t, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0,
                                                         1, 2, 3, 4, 5, 6, 7, 8};

constexpr std::array<uint8_t, 64> DistanceCodeBits() {
  std::array<uint8_t, 64> bits{};
  for (int s = 0; s < 64; ++s)
    bits[s] = s == 0 ? 2 : s <= 2 ? 4 : s <= 6 ? 5 : s <= 21 ? 6 : s <= 47 ? 7 : 8;
  return bits;
}
inline constexpr std::array<uint8_t, 64> kDistanceCodeBits = DistanceCodeBits();

// clang-format off
inline constexpr std::array<uint8_t, 256> kLiteralCodeBits = {
    11, 12, 12, 12, 12, 12, 12, 12, 12,  8,  7, 12, 12,  7, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,
     4, 10,  8, 12, 10, 12, 10,  8,  7,  7,  8,  9,  7,  6,  7,  8,
     7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8, 12, 11,  7,  9, 11,
    12,  6,  7,  6,  6,  5,  7,  8,  8,  6, 11,  9,  6,  7,  6,  6,
     7, 11,  6,  6,  6,  7,  9,  8,  9,  9, 11,  8, 11,  9, 12,  8,
    12,  5,  6,  6,  6,  5,  6,  6,  6,  5, 11,  7,  5,  6,  5,  5,
     6, 10,  5,  5,  5,  5,  8,  7,  8,  8, 10, 11, 11, 12, 12, 12,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
};
// clang-format on

// Canonical codes in (length, symbol) order, every bit inverted, then bit-reversed so that an
// LSB-first writer sends them most significant bit first.
template <size_t N>
constexpr std::array<uint16_t, N> WireCodes(const std::array<uint8_t, N>& bits) {
  std::array<uint16_t, N> wire{};
  uint32_t code = 0;
  int previous_bits = 0;
  bool first = true;
  for (int length = 1; length <= 16; ++length) {
    for (size_t s = 0; s < N; ++s) {
      if (bits[s] != length) continue;
      if (first) {
        first = false;
      } else {
        code = (code + 1) << (length - previous_bits);
      }
      previous_bits = length;
      uint32_t inverted = ~code & ((1u << length) - 1);
      uint32_t reversed = 0;
      for (int i = 0; i < length; ++i) reversed |= ((inverted >> i) & 1u) << (length - 1 - i);
      wire[s] = static_cast<uint16_t>(reversed);
    }
  }
  return wire;
}

inline constexpr auto kLengthWire = WireCodes(kLengthCodeBits);
inline constexpr auto kDistanceWire = WireCodes(kDistanceCodeBits);
inline constexpr auto kLiteralWire = WireCodes(kLiteralCodeBits);

// Decode table entry: symbol << 4 | code length. Every slot whose low bits equal a symbol's wire
// code holds that symbol; a zero length would mark a hole (there is none: the codes are
// complete, which the static_asserts below prove).
template <size_t N, int kTableBits>
constexpr std::array<uint16_t, 1 << kTableBits> DecodeTable(const std::array<uint8_t, N>& bits,
                                                            const std::array<uint16_t, N>& wire) {
  std::array<uint16_t, 1 << kTableBits> table{};
  for (size_t s = 0; s < N; ++s)
    for (uint32_t slot = wire[s]; slot < (1u << kTableBits); slot += 1u << bits[s])
      table[slot] = static_cast<uint16_t>(s << 4 | bits[s]);
  return table;
}

template <size_t M>
constexpr bool Complete(const std::array<uint16_t, M>& table) {
  for (uint16_t entry : table)
    if ((entry & 15) == 0) return false;
  return true;
}

inline constexpr auto kLengthTable = DecodeTable<16, 7>(kLengthCodeBits, kLengthWire);
inline constexpr auto kDistanceTable = DecodeTable<64, 8>(kDistanceCodeBits, kDistanceWire);
inline constexpr auto kLiteralTable = DecodeTable<256, 13>(kLiteralCodeBits, kLiteralWire);
static_assert(Complete(kLengthTable) && Complete(kDistanceTable) && Complete(kLiteralTable));

}  // namespace archive::codes
