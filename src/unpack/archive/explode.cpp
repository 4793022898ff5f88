// Decoder of the implode stream. Input bytes pass through a 64-bit bit buffer. Output goes either
// straight into the caller's buffer (whose earlier bytes are the copy window), or into a buffer
// of our own that keeps the last 4096 bytes as the window and is handed to the write callback in
// large pieces.
#include <array>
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

// The fast loop's bit budget, proved from the codes themselves.
template <size_t N>
constexpr int Longest(const std::array<uint8_t, N>& widths) {
  int longest = 0;
  for (uint8_t w : widths) longest = w > longest ? w : longest;
  return longest;
}
template <size_t N>
constexpr int Shortest(const std::array<uint8_t, N>& widths) {
  int shortest = 64;
  for (uint8_t w : widths) shortest = w < shortest ? w : shortest;
  return shortest;
}
// A bulk refill ORs in whole bytes while fewer than 64 bits are held: it leaves 56 to 63.
constexpr int kRefilled = 56;
constexpr int kLookupBits = 12;  // the copy tables' index
// Flag, length code, extra bits, distance code and the most low distance bits.
constexpr int kLongestCopy = 1 + Longest(codes::kLengthCodeBits) + Longest(codes::kLengthExtra) +
                             Longest(codes::kDistanceCodeBits) + 6;
constexpr int kRawLiteral = 9;
constexpr int kLongestCodedLiteral = 1 + Longest(codes::kLiteralCodeBits);
constexpr int kShortestLiteral = 1 + Shortest(codes::kLiteralCodeBits);
// The branchless raw path stores four literals and then looks at the fifth flag and the copy
// that may follow it.
constexpr int kBranchless = 54;
static_assert(kLongestCopy == 30 && kLongestCopy <= kRefilled,
              "one refill holds any whole copy token, end code included");
static_assert(kLongestCodedLiteral <= kRefilled && kRawLiteral <= kRefilled,
              "one refill holds any literal token");
static_assert(kBranchless <= kRefilled && kBranchless >= 4 * kRawLiteral + 1 + kLookupBits,
              "every refill enables the branchless path, whose bits are all real");
static_assert(Longest(codes::kLengthCodeBits) + 1 <= 8 && Longest(codes::kDistanceCodeBits) <= 8,
              "flag and length code index the 8-bit token table, a distance code the 8-bit one");
static_assert(Longest(codes::kLiteralCodeBits) <= 13, "a literal code indexes the 13-bit table");
// Below the flush mark a run of literals may add as many bytes as one refill holds of the
// shortest literal token, the copy that follows it kMaxCopy more, overrunning them by up to 31
// (the copy loops' widest step, less one).
constexpr int kCopyOverrun = 31;
constexpr size_t kSlack = codes::kMaxCopy + 48;
static_assert(kSlack >= 63 / kShortestLiteral + codes::kMaxCopy + kCopyOverrun);
constexpr size_t kOutputBytes = kFlushAt + kSlack;
constexpr int kMore = 1;  // Tokens stopped at the flush mark

// The flag and the length code in one lookup on the next 8 bits: 0 for a literal (flag 0);
// otherwise the bits flag and code take, the length's extra bits and its base.
constexpr std::array<uint32_t, 256> TokenTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t v = 1; v < 256; v += 2) {
    const uint16_t entry = codes::kLengthTable[v >> 1];
    const int symbol = entry >> 4;
    table[v] = (1 + (entry & 15)) | uint32_t{codes::kLengthExtra[symbol]} << 8 |
               uint32_t{codes::kLengthBase[symbol]} << 16;
  }
  return table;
}
constexpr auto kTokenTable = TokenTable();

// A copy's flag, length code and extra bits in one lookup on the next 12 bits, when they fit
// (lengths up to 71): the length | the bits taken << 10. 0 where they do not fit, or for a
// literal.
constexpr std::array<uint16_t, 4096> CopyLengthTable() {
  std::array<uint16_t, 4096> table{};
  for (uint32_t v = 1; v < 4096; v += 2) {
    const uint32_t token = kTokenTable[v & 0xFF];
    const uint32_t code_bits = token & 0xFF, extra_bits = (token >> 8) & 0xFF;
    if (code_bits + extra_bits > 12) continue;
    const uint32_t length = (token >> 16) + ((v >> code_bits) & ((1u << extra_bits) - 1));
    table[v] = static_cast<uint16_t>(length | (code_bits + extra_bits) << 10);
  }
  return table;
}
constexpr auto kCopyLengthTable = CopyLengthTable();

// A whole copy but its low distance bits in one lookup on the next 12 bits, for each dictionary
// size: the length | the bits taken << 10 | the low bits that follow << 15 | the distance they
// add to << 18. 0 where flag, length, extra bits and distance code do not fit in 12 bits.
constexpr std::array<uint32_t, 4096> CopyTable(int dictionary_bits) {
  std::array<uint32_t, 4096> table{};
  for (uint32_t v = 1; v < 4096; v += 2) {
    const uint16_t whole = kCopyLengthTable[v];
    if (whole == 0) continue;
    const uint32_t length = whole & 0x3FF, length_bits = whole >> 10;
    const uint16_t entry = codes::kDistanceTable[(v >> length_bits) & 0xFF];
    const uint32_t taken = length_bits + (entry & 15);
    if (taken > 12) continue;
    const uint32_t low_bits = length == 2 ? 2 : static_cast<uint32_t>(dictionary_bits);
    const uint32_t distance_base = (static_cast<uint32_t>(entry >> 4) << low_bits) + 1;
    table[v] = length | taken << 10 | low_bits << 15 | distance_base << 18;
  }
  return table;
}
constexpr std::array<std::array<uint32_t, 4096>, 3> kCopyTables = {CopyTable(4), CopyTable(5),
                                                                   CopyTable(6)};

struct Buffers {
  uint8_t input[kInputBytes];
  uint8_t output[kOutputBytes];
};

struct Exploder {
  const ReadCallback* read = nullptr;  // none: the whole stream is in memory
  const WriteCallback* write = nullptr;

  const uint8_t* in_next = nullptr;
  const uint8_t* in_end = nullptr;
  uint8_t* input = nullptr;
  bool input_ended = false;
  int status = kOk;

  // Bits not yet consumed, the next one in bit 0. `bit_count` goes negative only once the
  // input has ended and a token took bits that were never there.
  uint64_t bit_buffer = 0;
  int bit_count = 0;
  bool ascii = false;
  int dictionary_bits = 0;

  uint8_t* output = nullptr;
  size_t out_pos = 0;   // bytes behind out_pos are the window (and not yet flushed ones)
  size_t flushed = 0;   // (callback output only)
  size_t flush_at = 0;  // Tokens<false> stops here
  size_t capacity = 0;  // (caller's buffer only)

  // Byte at a time across the end of the input, calling for more input as needed.
  void RefillSlowly() {
    while (bit_count <= 56) {
      if (in_next == in_end) {
        if (input_ended) return;
        long got = (*read)(input, kInputBytes);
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

  uint32_t Take(int bits) {
    uint32_t value = static_cast<uint32_t>(bit_buffer & ((uint64_t{1} << bits) - 1));
    bit_buffer >>= bits;
    bit_count -= bits;
    return value;
  }

  bool Flush() {
    if (out_pos > flushed && !(*write)(output + flushed, out_pos - flushed)) return false;
    if (out_pos > codes::kMaxWindow) {
      std::memmove(output, output + out_pos - codes::kMaxWindow, codes::kMaxWindow);
      out_pos = codes::kMaxWindow;
    }
    flushed = out_pos;
    return true;
  }

  int Header();
  template <bool kCareful, bool kCoded>
  int Tokens();
  template <bool kCareful>
  int Tokens() {
    return ascii ? Tokens<kCareful, true>() : Tokens<kCareful, false>();
  }
};

// The header is two whole bytes; the token loop then needs no byte alignment.
int Exploder::Header() {
  RefillSlowly();
  if (status != kOk) return status;
  if (bit_count < 16) return kTruncated;
  const uint32_t literal_coding = Take(8), dictionary = Take(8);
  if (literal_coding > 1 || dictionary < 4 || dictionary > 6) return kBadHeader;
  ascii = literal_coding == 1;
  dictionary_bits = static_cast<int>(dictionary);
  return kOk;
}

// Decodes tokens up to the end code (kOk), an error, or, unless kCareful, the flush mark
// (kMore). kCoded: the literals use the literal code.
//
// Why the fast loop is fast, and what it assumes:
// - The bit buffer, its count and both positions are locals, so they stay in registers.
// - One refill per token leaves at least kRefilled bits, enough for any whole token (the
//   static_asserts above), so a token decodes with no further checks on the input (a copy
//   right after a run of literals goes without its own refill when kLongestCopy bits are
//   left); the refill itself is one unaligned 8-byte load while 8 input bytes remain, keeping
//   only the whole bytes that fit (the bits of the next byte it may also OR in above the count
//   are that byte's true bits, so OR-ing them again later is harmless).
// - The codes are fixed, so each lookup table is a compile-time constant. One lookup on the next
//   12 bits gives most copies whole but for their low distance bits (where flag, length code,
//   extra bits and distance code fit in 12 bits: nearly every copy up to length 8), which keeps
//   the chain of dependent loads per token at one. The others take one lookup for the length
//   (on 12 bits up to length 71, else on 8 for code, extra-bit count and base) and one for the
//   distance code.
// - The first 12 bits are looked up before the refill whenever they are already held, so the
//   load runs beside the refill instead of after it.
// - Raw literals take no branch at all, not even on whether a token is one: the next four
//   candidates are stored every time, the first flag that is set says how many count (often
//   none), and the copy after them follows in the same pass. Coded literals, and raw ones
//   in the careful loop, go one by one, as many as the refilled bits still hold whole.
// - Copies of distance 16 or more move thirty-two bytes before they test the length (most
//   copies are shorter, so the loop rarely turns), then sixteen per step; of distance 8 or more
//   eight per step. They may write up to thirty-one bytes past their end into slack
//   that the output keeps: our buffer has it past the flush mark, and the caller's buffer is
//   decoded this way only while more than that slack is left; its last bytes go through the
//   careful loop, which writes only what fits.
// - Running out of input is noticed once per token: bit_count below zero means the token used
//   bits the input never had.
template <bool kCareful, bool kCoded>
int Exploder::Tokens() {
  // The hot state lives in locals (registers) and goes back into the object on every way out.
  uint8_t* const out = output;
  uint64_t bits = bit_buffer;
  int count = bit_count;
  const uint8_t* next = in_next;
  const uint8_t* end = in_end;
  size_t pos = out_pos;
  const int d_bits = dictionary_bits;
  const uint32_t* const copy_table = kCopyTables[d_bits - 4].data();
  int result;
  for (;;) {
    if (!kCareful && pos >= flush_at) {
      result = kMore;
      break;
    }
    // Looked up before the refill when the bits held suffice, so that the load does not wait
    // for the refill.
    uint32_t whole = count >= kLookupBits ? copy_table[bits & 0xFFF] : 0;
    if (end - next >= 8) [[likely]] {
      uint64_t word;
      std::memcpy(&word, next, 8);  // the stream is little-endian, as is the host
      if (count < kLookupBits) whole = copy_table[(bits | word << count) & 0xFFF];
      bits |= word << count;
      next += (63 - count) >> 3;
      count |= kRefilled;
    } else {
      bit_buffer = bits;
      bit_count = count;
      in_next = next;
      RefillSlowly();
      bits = bit_buffer;
      count = bit_count;
      next = in_next;
      end = in_end;
      whole = copy_table[bits & 0xFFF];
      if (status != kOk) {
        result = status;
        break;
      }
    }
    if (!kCoded && !kCareful && count >= kBranchless) {
      // Raw literals and the copy after them, with no branch on which comes first (copies
      // follow copies about as often as not): the next four literals are stored whatever they
      // are, and the first flag that is set says how many of them count.
      constexpr uint64_t kFlags = 1 | 1ull << 9 | 1ull << 18 | 1ull << 27 | 1ull << 36;
      const uint64_t x = bits >> 1;
      const uint32_t four = static_cast<uint32_t>((x & 0xFF) | (x >> 1 & 0xFF00) |
                                                  (x >> 2 & 0xFF0000) | (x >> 3 & 0xFF000000));
      std::memcpy(out + pos, &four, 4);
      const uint64_t flags = bits & kFlags;
      const int used = flags ? __builtin_ctzll(flags) : 36;
      pos += static_cast<size_t>(used * 57 >> 9);  // used / 9, for multiples of 9 below 512
      bits >>= used;
      count -= used;
      if (flags == 0) continue;  // a fifth literal follows
      // At least kBranchless - 36 bits are left, enough for the lookup; a refill leaves them
      // as they are.
      const uint32_t after_literals = copy_table[bits & 0xFFF];
      whole = used ? after_literals : whole;
      if (count < kLongestCopy) {
        if (end - next < 8) continue;
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= kRefilled;
      }
    } else if ((bits & 1) == 0) {
      if (kCareful && pos == capacity) {
        result = kWriteFailed;
        break;
      }
      if (kCoded) {
        uint16_t entry = codes::kLiteralTable[(bits >> 1) & 0x1FFF];
        bits >>= 1 + (entry & 15);
        count -= 1 + (entry & 15);
        if (count < 0) {
          result = kTruncated;
          break;
        }
        out[pos++] = static_cast<uint8_t>(entry >> 4);
        while (!kCareful && count >= kLongestCodedLiteral && (bits & 1) == 0) {
          entry = codes::kLiteralTable[(bits >> 1) & 0x1FFF];
          bits >>= 1 + (entry & 15);
          count -= 1 + (entry & 15);
          out[pos++] = static_cast<uint8_t>(entry >> 4);
        }
      } else {
        out[pos++] = static_cast<uint8_t>(bits >> 1);
        bits >>= 9;
        count -= 9;
        if (count < 0) {
          --pos;
          result = kTruncated;
          break;
        }
        while (!kCareful && count >= kRawLiteral && (bits & 1) == 0) {
          out[pos++] = static_cast<uint8_t>(bits >> 1);
          bits >>= 9;
          count -= 9;
        }
      }
      // A run that ends before the bits do ends at a copy, which goes on at once (after a
      // refill where the input allows it, or when its longest form fits in what is left).
      if ((bits & 1) == 0) continue;
      if (count < kLongestCopy) {
        if (end - next < 8) continue;
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= kRefilled;
      }
      whole = copy_table[bits & 0xFFF];
    }
    uint32_t length, distance;
    if (whole) [[likely]] {
      length = whole & 0x3FF;
      const int taken = (whole >> 10) & 31, low_bits = (whole >> 15) & 7;
      distance = (whole >> 18) + static_cast<uint32_t>((bits >> taken) & ((1u << low_bits) - 1));
      bits >>= taken + low_bits;
      count -= taken + low_bits;
    } else {
      if (const uint16_t length_entry = kCopyLengthTable[bits & 0xFFF]) {
        length = length_entry & 0x3FF;
        bits >>= length_entry >> 10;
        count -= length_entry >> 10;
      } else {
        const uint32_t token = kTokenTable[bits & 0xFF];
        const int code_bits = token & 0xFF;
        const int extra_bits = (token >> 8) & 0xFF;
        length = (token >> 16) +
                 static_cast<uint32_t>((bits >> code_bits) & ((uint32_t{1} << extra_bits) - 1));
        bits >>= code_bits + extra_bits;
        count -= code_bits + extra_bits;
      }
      if (length == codes::kEndLength) {
        result = count < 0 ? kTruncated : kOk;
        break;
      }
      const uint16_t distance_entry = codes::kDistanceTable[bits & 0xFF];
      const int distance_code_bits = distance_entry & 15;
      const int low_bits = length == 2 ? 2 : d_bits;
      distance = ((static_cast<uint32_t>(distance_entry >> 4) << low_bits) |
                  static_cast<uint32_t>((bits >> distance_code_bits) & ((1u << low_bits) - 1))) +
                 1;
      bits >>= distance_code_bits + low_bits;
      count -= distance_code_bits + low_bits;
    }
    if (count < 0) {
      result = kTruncated;
      break;
    }
    if (distance > pos) {
      result = kDistanceTooFar;
      break;
    }

    uint8_t* to = out + pos;
    const uint8_t* from = to - distance;
    if (kCareful) {
      const size_t room = capacity - pos;
      const size_t n = length < room ? length : room;
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
      pos += n;
      if (n < length) {
        result = kWriteFailed;
        break;
      }
      continue;
    }
    pos += length;
    if (distance >= 16) {
      uint8_t* const stop = to + length;
      std::memcpy(to, from, 16);
      std::memcpy(to + 16, from + 16, 16);
      to += 32;
      from += 32;
      while (to < stop) {
        std::memcpy(to, from, 16);
        to += 16;
        from += 16;
      }
    } else if (distance >= 8) {
      uint8_t* const stop = to + length;
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < stop);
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
  bit_buffer = bits;
  bit_count = count;
  in_next = next;
  out_pos = pos;
  return result;
}

}  // namespace

int Explode(const ReadCallback& read, const WriteCallback& write) {
  try {
    std::unique_ptr<Buffers> buffers(new Buffers);  // not cleared: every byte is written first
    Exploder e;
    e.read = &read;
    e.write = &write;
    e.input = buffers->input;
    e.in_next = e.in_end = e.input;
    e.output = buffers->output;
    e.flush_at = kFlushAt;
    int result = e.Header();
    if (result != kOk) return result;
    while ((result = e.Tokens<false>()) == kMore)
      if (!e.Flush()) return kWriteFailed;
    // Whatever decoded before a damaged token is given out too.
    if (!e.Flush() && result == kOk) result = kWriteFailed;
    return result != kOk && e.status != kOk ? e.status : result;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int ExplodeBuffer(const uint8_t* stream, size_t size, uint8_t* output, size_t capacity,
                  size_t& written) {
  Exploder e;
  e.in_next = stream;
  e.in_end = stream + size;
  e.input_ended = true;
  e.output = output;
  e.capacity = capacity;
  e.flush_at = capacity > kSlack ? capacity - kSlack : 0;
  int result = e.Header();
  if (result == kOk) {
    result = e.Tokens<false>();
    if (result == kMore) result = e.Tokens<true>();
  }
  written = e.out_pos;
  return result;
}

}  // namespace archive
