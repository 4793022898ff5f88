// CRC-32 of the ISO-HDLC family: reflected polynomial 0xEDB88320, register preset to all ones,
// final value inverted. The register is passed in and out uninverted, so a file can be run
// through it piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc32 {

inline constexpr uint32_t kPreset = 0xFFFFFFFF;

// Runs `size` bytes through the register (no inversion on either side). Uses the fastest
// method the CPU allows; every method gives the same register.
uint32_t Update(uint32_t crc_register, const uint8_t* data, size_t size);

// The byte-at-a-time definition over the stored 256-entry table; the reference for Update.
uint32_t UpdateBytewise(uint32_t crc_register, const uint8_t* data, size_t size);

// The finished CRC-32 of one buffer.
inline uint32_t Compute(const uint8_t* data, size_t size) {
  return ~Update(kPreset, data, size);
}

}  // namespace crc32
