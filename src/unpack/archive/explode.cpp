// Decoder of the implode stream. Input bytes pass through a 64-bit bit buffer; output goes to a
// buffer that keeps the last 4096 bytes as the copy window and is handed to the write callback
// in large pieces.
#include <cstring>
#include <memory>
#include <new>

#include "unpack/archive/codes.h"
#include "unpack/archive/implode.h"

namespace archive {

const char* ErrorText(int error) {
  switch (error) {
    case kOk:
      return "no error";
    case kBadHeader:
      return "not a compressed stream (bad header)";
    case kTruncated:
      return "compressed stream ends before its end code";
    case kDistanceTooFar:
      return "compressed stream copies from before its start";
    case kReadFailed:
      return "read error";
    case kWriteFailed:
      return "write error";
    case kBadParameter:
      return "unknown literal coding or dictionary size";
    case kOutOfMemory:
      return "out of memory";
    default:
      return "unknown error";
  }
}

namespace {

constexpr size_t kInputBytes = 32 * 1024;
constexpr size_t kFlushAt = 64 * 1024 + codes::kMaxWindow;
// Below kFlushAt a token may still add 518 bytes and overrun them by up to 15 (see Run); a run
// of literals (six bits at the least each, flag included) adds at most 10.
constexpr size_t kOutputBytes = kFlushAt + codes::kMaxCopy + 16;

struct Exploder {
  const ReadCallback& read;
  const WriteCallback& write;

  uint8_t input[kInputBytes];
  const uint8_t* in_next = input;
  const uint8_t* in_end = input;
  bool input_ended = false;
  int status = kOk;

  // Bits not yet consumed, the next one in bit 0. `bit_count` goes negative only once the
  // input has ended and a token took bits that were never there.
  uint64_t bit_buffer = 0;
  int bit_count = 0;

  uint8_t output[kOutputBytes];
  size_t out_pos = 0;  // bytes behind out_pos are the window (and not yet flushed ones)
  size_t flushed = 0;

  Exploder(const ReadCallback& r, const WriteCallback& w) : read(r), write(w) {}

  // Byte at a time across the end of the input buffer, calling for more input as needed.
  void RefillSlowly() {
    while (bit_count <= 56) {
      if (in_next == in_end) {
        if (input_ended) return;
        long got = read(input, kInputBytes);
        if (got <= 0) {
          if (got < 0) status = kReadFailed;
          input_ended = true;
          return;
        }
        in_next = input;
        in_end = input + (static_cast<size_t>(got) < kInputBytes ? got : kInputBytes);
      }
      bit_buffer |= static_cast<uint64_t>(*in_next++) << bit_count;
      bit_count += 8;
    }
  }

  // Brings the bit buffer to at least 56 bits while input lasts. The fast path loads eight
  // bytes at once and keeps only the whole bytes that fit; the bits of the next byte it may
  // also OR in above bit_count are that byte's true bits, so OR-ing them again later is harmless.
  void Refill() {
    if (in_end - in_next >= 8) {
      uint64_t word;
      std::memcpy(&word, in_next, 8);  // the stream is little-endian, as is the host
      bit_buffer |= word << bit_count;
      in_next += (63 - bit_count) >> 3;
      bit_count |= 56;
    } else {
      RefillSlowly();
    }
  }

  uint32_t Take(int bits) {
    uint32_t value = static_cast<uint32_t>(bit_buffer & ((uint64_t{1} << bits) - 1));
    bit_buffer >>= bits;
    bit_count -= bits;
    return value;
  }

  bool Flush() {
    if (out_pos > flushed && !write(output + flushed, out_pos - flushed)) return false;
    if (out_pos > codes::kMaxWindow) {
      std::memmove(output, output + out_pos - codes::kMaxWindow, codes::kMaxWindow);
      out_pos = codes::kMaxWindow;
    }
    flushed = out_pos;
    return true;
  }

  int Run();
};

// The header is two whole bytes; the token loop below then needs no byte alignment.
//
// Why the loop is fast: one refill per token guarantees the 30 bits of the longest token (flag,
// 7-bit length code, 8 extra bits, 8-bit distance code, 6 low bits), so a token decodes with no
// further checks on the input; each prefix code is one table lookup on the low bits of the
// buffer; copies of distance 16 or more move sixteen bytes per step, of distance 8 or more
// eight, and may write up to fifteen bytes past their end (shorter distances up to twelve),
// into slack the output buffer keeps.
// Running out of input is noticed once per token: bit_count below zero means the token used bits
// the input never had.
int Exploder::Run() {
  RefillSlowly();
  if (status != kOk) return status;
  if (bit_count < 16) return kTruncated;
  const uint32_t header[2] = {Take(8), Take(8)};
  if (header[0] > 1 || header[1] < 4 || header[1] > 6) return kBadHeader;
  const bool ascii = header[0] == 1;
  const int dictionary_bits = header[1];

  for (;;) {
    if (out_pos >= kFlushAt && !Flush()) return kWriteFailed;
    Refill();
    if (status != kOk) return status;
    if ((bit_buffer & 1) == 0) {
      // A literal, and then as many more as the buffer still holds whole (each check is on
      // bits that are really there, so only the first needs the end-of-input test).
      if (ascii) {
        uint16_t entry = codes::kLiteralTable[(bit_buffer >> 1) & 0x1FFF];
        Take(1 + (entry & 15));
        if (bit_count < 0) break;
        output[out_pos++] = static_cast<uint8_t>(entry >> 4);
        while (bit_count >= 14 && (bit_buffer & 1) == 0) {
          entry = codes::kLiteralTable[(bit_buffer >> 1) & 0x1FFF];
          Take(1 + (entry & 15));
          output[out_pos++] = static_cast<uint8_t>(entry >> 4);
        }
      } else {
        uint8_t byte = static_cast<uint8_t>(Take(9) >> 1);
        if (bit_count < 0) break;
        output[out_pos++] = byte;
        while (bit_count >= 9 && (bit_buffer & 1) == 0)
          output[out_pos++] = static_cast<uint8_t>(Take(9) >> 1);
      }
      continue;
    }
    uint16_t length_entry = codes::kLengthTable[(bit_buffer >> 1) & 0x7F];
    Take(1 + (length_entry & 15));
    int symbol = length_entry >> 4;
    uint32_t length = codes::kLengthBase[symbol] + Take(codes::kLengthExtra[symbol]);
    if (length == codes::kEndLength) {
      if (bit_count < 0) break;
      return Flush() ? kOk : kWriteFailed;
    }
    uint16_t distance_entry = codes::kDistanceTable[bit_buffer & 0xFF];
    Take(distance_entry & 15);
    int low_bits = length == 2 ? 2 : dictionary_bits;
    uint32_t distance =
        ((static_cast<uint32_t>(distance_entry >> 4) << low_bits) | Take(low_bits)) + 1;
    if (bit_count < 0) break;
    if (distance > out_pos) return kDistanceTooFar;

    uint8_t* to = output + out_pos;
    const uint8_t* from = to - distance;
    out_pos += length;
    if (distance >= 16) {
      uint8_t* const end = to + length;
      do {
        std::memcpy(to, from, 16);
        to += 16;
        from += 16;
      } while (to < end);
    } else if (distance >= 8) {
      uint8_t* const end = to + length;
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < end);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // A short period: lay down the first `period` bytes (a multiple of the distance, at
      // least 8) one by one, then repeat them in non-overlapping 8-byte steps.
      const uint32_t period = distance * ((8 + distance - 1) / distance);
      for (uint32_t i = 0; i < period; ++i) to[i] = from[i];
      for (uint32_t i = period; i < length; i += 8) std::memcpy(to + i, to + i - period, 8);
    }
  }
  // A token ran past the end of the input: give out what decoded before it.
  Flush();
  return status != kOk ? status : kTruncated;
}

}  // namespace

int Explode(const ReadCallback& read, const WriteCallback& write) {
  try {
    auto exploder = std::make_unique<Exploder>(read, write);
    return exploder->Run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace archive
