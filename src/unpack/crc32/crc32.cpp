// CRC-32 (placeholder until the CRC32 tool lands).
namespace crc32 {}
