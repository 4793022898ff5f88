// CRC-32 over compile-time tables: the 256-entry table of the byte-wise method, and fifteen more
// derived from it for slicing by 16 (each table t advances a byte that lies t bytes further on),
// and on x86-64 CPUs with carry-less multiply, folding of 64-byte blocks.
#include "unpack/crc32/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace crc32 {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? kPolynomial : 0);
    tables[0][b] = r;
  }
  for (size_t t = 1; t < 16; ++t)
    for (uint32_t b = 0; b < 256; ++b)
      tables[t][b] = (tables[t - 1][b] >> 8) ^ tables[0][tables[t - 1][b] & 0xFF];
  return tables;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096 && kTables[0][255] == 0x2D02EF8D);

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // little-endian host: the first byte is the low byte
  return v;
}

// Sixteen bytes per step: the register is folded into the first four, and each byte's
// contribution to the register sixteen bytes later is one table lookup, so the sixteen lookups
// are independent of one another.
uint32_t UpdateSliced(uint32_t crc_register, const uint8_t* data, size_t size) {
  const auto& t = kTables;
  while (size >= 16) {
    uint32_t a = Load32(data) ^ crc_register;
    uint32_t b = Load32(data + 4);
    uint32_t c = Load32(data + 8);
    uint32_t d = Load32(data + 12);
    crc_register = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^
                   t[12][a >> 24] ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^
                   t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
                   t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^
                   t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    size -= 16;
  }
  return UpdateBytewise(crc_register, data, size);
}

#if defined(__x86_64__)
__m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul"))) __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// With the register XORed into the first bytes, the CRC (register 0, no inversion) is the
// message polynomial times x^32 modulo P, so a 128-bit block may be replaced by its product
// with x^(distance) mod P added into the block that lies `distance` further on. Four lanes fold
// 64 bytes ahead at a time, then into one lane; the last 16-byte lane and the tail go through
// the tables. The constants are x^(4*128+-32) and x^(128+-32) mod P, bit-reflected.
__attribute__((target("pclmul,sse2"))) uint32_t UpdateFolded(uint32_t crc_register,
                                                             const uint8_t* data, size_t size) {
  const __m128i by_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by_one = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x0 = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(crc_register)));
  __m128i x1 = Load128(data + 16), x2 = Load128(data + 32), x3 = Load128(data + 48);
  data += 64;
  size -= 64;
  while (size >= 64) {
    x0 = Fold(x0, by_four, Load128(data));
    x1 = Fold(x1, by_four, Load128(data + 16));
    x2 = Fold(x2, by_four, Load128(data + 32));
    x3 = Fold(x3, by_four, Load128(data + 48));
    data += 64;
    size -= 64;
  }
  x0 = Fold(x0, by_one, x1);
  x0 = Fold(x0, by_one, x2);
  x0 = Fold(x0, by_one, x3);
  while (size >= 16) {
    x0 = Fold(x0, by_one, Load128(data));
    data += 16;
    size -= 16;
  }
  uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x0);
  return UpdateBytewise(UpdateSliced(0, lane, 16), data, size);
}
#endif

}  // namespace

uint32_t UpdateBytewise(uint32_t crc_register, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    crc_register = (crc_register >> 8) ^ kTables[0][(crc_register ^ data[i]) & 0xFF];
  return crc_register;
}

uint32_t Update(uint32_t crc_register, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (size >= 128 && __builtin_cpu_supports("pclmul"))
    return UpdateFolded(crc_register, data, size);
#endif
  return UpdateSliced(crc_register, data, size);
}

}  // namespace crc32
