// CRC-32 over compile-time tables: the 256-entry table of the byte-wise method, and fifteen more
// derived from it for slicing by 16 (each table t advances a byte that lies t bytes further on).
#include "unpack/crc32/crc32.h"

#include <array>
#include <cstring>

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

}  // namespace

uint32_t UpdateBytewise(uint32_t crc_register, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    crc_register = (crc_register >> 8) ^ kTables[0][(crc_register ^ data[i]) & 0xFF];
  return crc_register;
}

// Sixteen bytes per step: the register is folded into the first four, and each byte's
// contribution to the register sixteen bytes later is one table lookup, so the sixteen lookups
// are independent of one another.
uint32_t Update(uint32_t crc_register, const uint8_t* data, size_t size) {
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

}  // namespace crc32
