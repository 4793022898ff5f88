// Encoder of the implode stream. The input passes through a sliding buffer (history, then
// look-ahead); the match finder (match_finder.h) offers the matches, a greedy or a shortest-path
// parse picks the tokens, and they go out through a 64-bit bit writer. Buffers and tables live
// in the caller's ImplodeState from one call to the next.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "unpack/archive/codes.h"
#include "unpack/archive/implode.h"
#include "unpack/archive/match_finder.h"

namespace archive {
namespace {

using codes::kMaxCopy;
using codes::kMaxWindow;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLookahead = kMaxCopy + 8;  // a full match plus the 8-byte compare overrun
constexpr size_t kBufferBytes = kMaxWindow + kChunk + kLookahead;
constexpr size_t kBlock = 16 * 1024;  // positions per shortest-path block
// A path may run past its block to the end of a match taken at once.
constexpr size_t kPathSlots = kBlock + kMaxCopy + 1;

struct LevelTuning {
  int depth;         // tree levels walked per position at most
  int take_at_once;  // a match this long is taken without weighing the positions it covers
};
constexpr int kGreedyEnterAll = 16;  // (fast level) copies shorter than this enter every position
// Within about 1% of the best level: a shallow walk of the trees finds nearly every match that
// matters, and little is left to gain inside matches longer than 32.
constexpr LevelTuning kDefaultTuning = {16, 32};
// A window holds 4096 positions; a depth of 512 is rarely reached.
constexpr LevelTuning kBestTuning = {512, 258};

// Bits of a whole copy token before its distance: flag, length code, extra bits.
struct LengthField {
  uint16_t bits;
  uint8_t width;
};
constexpr std::array<LengthField, codes::kEndLength + 1> LengthFields() {
  std::array<LengthField, codes::kEndLength + 1> fields{};
  for (int symbol = 0; symbol < 16; ++symbol) {
    int base = codes::kLengthBase[symbol];
    for (int extra = 0; extra < (1 << codes::kLengthExtra[symbol]); ++extra) {
      int code_bits = codes::kLengthCodeBits[symbol];
      fields[base + extra] = {
          static_cast<uint16_t>(1 | codes::kLengthWire[symbol] << 1 | extra << (1 + code_bits)),
          static_cast<uint8_t>(1 + code_bits + codes::kLengthExtra[symbol])};
    }
  }
  return fields;
}
constexpr auto kLengthFields = LengthFields();

}  // namespace

// The buffers are not cleared: every byte is written before it is read. Only the match tables
// start zeroed (see match::Tables).
struct ImplodeState::Parts {
  match::Tables tables;
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[kBufferBytes + 8]};
  std::unique_ptr<uint32_t[]> cost{new uint32_t[kPathSlots]};
  std::unique_ptr<uint16_t[]> step_length{new uint16_t[kPathSlots]};
  std::unique_ptr<uint16_t[]> step_distance{new uint16_t[kPathSlots]};
  std::unique_ptr<uint16_t[]> path{new uint16_t[kPathSlots]};
  bool in_use = false;
};

ImplodeState::ImplodeState() = default;
ImplodeState::~ImplodeState() = default;
ImplodeState::ImplodeState(ImplodeState&&) noexcept = default;
ImplodeState& ImplodeState::operator=(ImplodeState&&) noexcept = default;
void ImplodeState::set_parts(std::unique_ptr<Parts> parts) {
  parts_ = std::move(parts);
}

namespace {

// Lends a state's parts to one call (made on first use), or fresh ones to a call made while
// they are lent out, from inside a callback.
class PartsLease {
 public:
  explicit PartsLease(ImplodeState& state) {
    if (!state.parts()) state.set_parts(std::make_unique<ImplodeState::Parts>());
    if (state.parts()->in_use) {
      own_ = std::make_unique<ImplodeState::Parts>();
      parts_ = own_.get();
    } else {
      parts_ = state.parts();
    }
    parts_->in_use = true;
  }
  ~PartsLease() { parts_->in_use = false; }
  PartsLease(const PartsLease&) = delete;
  PartsLease& operator=(const PartsLease&) = delete;
  ImplodeState::Parts& operator*() const { return *parts_; }

 private:
  ImplodeState::Parts* parts_ = nullptr;
  std::unique_ptr<ImplodeState::Parts> own_;
};

class BitWriter {
 public:
  explicit BitWriter(const WriteCallback& write) : write_(write) {}

  void Byte(uint8_t byte) {
    bytes_[used_++] = byte;
    bit_count_ += 8;
  }

  // Up to 32 bits; the first bit sent is bit 0 of `bits`.
  void Put(uint32_t bits, int width) {
    pending_ |= static_cast<uint64_t>(bits) << pending_count_;
    pending_count_ += width;
    bit_count_ += static_cast<uint64_t>(width);
    if (pending_count_ >= 32) {
      uint32_t word = static_cast<uint32_t>(pending_);
      std::memcpy(bytes_ + used_, &word, 4);  // little-endian host, as the stream
      used_ += 4;
      pending_ >>= 32;
      pending_count_ -= 32;
      if (used_ > sizeof(bytes_) - 8) Drain();
    }
  }

  // Pads the last byte with zero bits and hands everything to the callback.
  bool Finish() {
    for (uint64_t byte = 0; byte < pending_count_; byte += 8) {
      bytes_[used_++] = static_cast<uint8_t>(pending_);
      pending_ >>= 8;
    }
    pending_count_ = 0;
    Drain();
    return !failed_;
  }

  bool failed() const { return failed_; }
  uint64_t bit_count() const { return bit_count_; }  // bits put so far, padding not included

 private:
  void Drain() {
    if (!failed_ && used_ > 0 && !write_(bytes_, used_)) failed_ = true;
    used_ = 0;
  }

  const WriteCallback& write_;
  uint8_t bytes_[16 * 1024];
  size_t used_ = 0;
  uint64_t pending_ = 0;
  uint64_t pending_count_ = 0;  // not an int: the encoder's uint32_t table stores could alias it
  uint64_t bit_count_ = 0;
  bool failed_ = false;
};

class Imploder {
 public:
  // Positions before `encode_from` are history: entered into the match finder, not encoded.
  // Without `whole_stream` neither the header nor the end code goes out (a piece).
  Imploder(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options,
           int dictionary_bits, ImplodeState::Parts& parts, uint64_t encode_from = 0,
           bool whole_stream = true)
      : read_(read),
        writer_(write),
        ascii_(options.literals == LiteralCoding::kAscii),
        dictionary_bits_(dictionary_bits),
        window_(uint32_t{1} << (dictionary_bits + 6)),
        parts_(parts),
        buffer_(parts.buffer.get()),
        encode_from_(encode_from),
        whole_stream_(whole_stream) {
    for (int b = 0; b < 256; ++b) literal_cost_[b] = ascii_ ? 1 + codes::kLiteralCodeBits[b] : 9;
  }
  // However the call ends (a callback may throw), its stamps are never handed out again: the
  // trees of a half-done call would mislead the next.
  ~Imploder() { parts_.tables.Retire(End()); }
  Imploder(const Imploder&) = delete;
  Imploder& operator=(const Imploder&) = delete;

  int Run(Level level) {
    if (whole_stream_) {
      writer_.Byte(ascii_ ? 1 : 0);
      writer_.Byte(static_cast<uint8_t>(dictionary_bits_));
    }
    // The first fill tells whether the input is small, and the tables are sized to it: about
    // two slots per position. One candidate per position needs only a small table, which
    // stays in the cache.
    Fill();
    const uint64_t known = input_ended_ ? End() : UINT64_MAX;
    const int head_bits =
        match::BitsFor(known, level == Level::kFast ? match::kFastHashBits : match::kHashBits);
    const int pair_bits = match::BitsFor(known, match::kPairBits);
    if (!parts_.tables.Reserve(head_bits, pair_bits)) return kOutOfMemory;
    finder_.emplace(parts_.tables, window_, head_bits, pair_bits);
    if (level == Level::kFast) {
      RunGreedy();
    } else {
      RunShortestPath(level == Level::kBest ? kBestTuning : kDefaultTuning);
    }
    if (status_ != kOk) return status_;
    if (whole_stream_)
      writer_.Put(kLengthFields[codes::kEndLength].bits, kLengthFields[codes::kEndLength].width);
    return writer_.Finish() ? kOk : kWriteFailed;
  }

  uint64_t bit_count() const { return writer_.bit_count(); }

 private:
  const uint8_t* At(uint64_t position) const { return buffer_ + (position - base_); }
  uint64_t End() const { return base_ + filled_; }

  // Keeps at least `lookahead` bytes after `pos_` in the buffer while the input lasts (at most
  // kChunk + kLookahead). Sliding keeps one window of history before `pos_`.
  void Fill(size_t lookahead = kLookahead) {
    if (input_ended_ || End() - pos_ >= lookahead) return;
    if (pos_ - base_ > kMaxWindow) {
      size_t shift = static_cast<size_t>(pos_ - base_ - kMaxWindow);
      std::memmove(buffer_, buffer_ + shift, filled_ - shift);
      base_ += shift;
      filled_ -= shift;
    }
    while (!input_ended_ && filled_ < kBufferBytes) {
      long got = read_(buffer_ + filled_, kBufferBytes - filled_);
      if (got < 0) status_ = kReadFailed;
      if (got <= 0) {
        input_ended_ = true;
      } else {
        filled_ += std::min(static_cast<size_t>(got), kBufferBytes - filled_);
      }
    }
    // The compare loops read up to 8 bytes past the data; keep those bytes defined.
    std::memset(buffer_ + filled_, 0, 8);
  }

  int LimitAt(uint64_t at) const {
    return static_cast<int>(std::min<uint64_t>(kMaxCopy, End() - at));
  }

  int DistanceCost(int length, uint32_t distance) const {
    int low_bits = length == 2 ? 2 : dictionary_bits_;
    return codes::kDistanceCodeBits[(distance - 1) >> low_bits] + low_bits;
  }
  int CopyCost(int length, uint32_t distance) const {
    return kLengthFields[length].width + DistanceCost(length, distance);
  }

  void PutLiteral(uint8_t byte) {
    if (ascii_) {
      writer_.Put(static_cast<uint32_t>(codes::kLiteralWire[byte]) << 1,
                  1 + codes::kLiteralCodeBits[byte]);
    } else {
      writer_.Put(static_cast<uint32_t>(byte) << 1, 9);
    }
  }
  void PutCopy(int length, uint32_t distance) {
    writer_.Put(kLengthFields[length].bits, kLengthFields[length].width);
    int low_bits = length == 2 ? 2 : dictionary_bits_;
    uint32_t d = distance - 1;
    uint32_t symbol = d >> low_bits;
    writer_.Put(codes::kDistanceWire[symbol] | (d & ((1u << low_bits) - 1))
                                                   << codes::kDistanceCodeBits[symbol],
                codes::kDistanceCodeBits[symbol] + low_bits);
  }

  // Greedy: at each position the one candidate its hash slot remembers, taken when it matches
  // 3 bytes or more, else a literal. With coded literals a short copy can cost more than the
  // bytes it replaces, and is then not taken. Inside a long copy only its first and last few
  // positions are entered.
  void RunGreedy() {
    // Locals, so that the stores into the table need not reload what they might alias.
    uint32_t* const table = finder_->head();
    const uint32_t stamp_base = finder_->Stamp(0);
    const uint64_t window = window_;
    const int shift = finder_->head_shift();
    auto hash = [shift](const uint8_t* p) { return match::Finder::Hash3(p, shift); };
    for (uint64_t q = 0; q < encode_from_ && q + 2 < End(); ++q)
      table[hash(At(q))] = finder_->Stamp(q);
    pos_ = encode_from_;
    while (status_ == kOk && !writer_.failed()) {
      Fill();
      const uint64_t end = End();
      if (pos_ >= end) break;
      // Positions before `stop` see a whole copy's worth of input ahead (or the input's end).
      const uint64_t stop = input_ended_ ? end : end - kLookahead + 1;
      const uint8_t* const buffer_at_base = buffer_ - base_;  // indexed by stream position
      uint64_t pos = pos_;
      while (pos < stop) {
        const uint8_t* here = buffer_at_base + pos;
        const int limit = static_cast<int>(std::min<uint64_t>(kMaxCopy, end - pos));
        int length = 0;
        uint32_t distance = 0;
        if (limit >= 3) {
          uint32_t& slot = table[hash(here)];
          const uint32_t now = static_cast<uint32_t>(pos) + stamp_base;
          distance = now - slot;
          slot = now;
          // Unsigned: a distance of 0 wraps, so one compare checks 1..reach.
          if (distance - 1 < std::min(window, pos)) {
            length = match::MatchLength(here, here - distance, limit);
            if (length < 3 ||
                (ascii_ && length == 3 &&
                 CopyCost(3, distance) >=
                     literal_cost_[here[0]] + literal_cost_[here[1]] + literal_cost_[here[2]]))
              length = 0;
          }
        }
        if (length == 0) {
          PutLiteral(*here);
          ++pos;
          continue;
        }
        PutCopy(length, distance);
        const uint64_t next = pos + static_cast<uint64_t>(length);
        const uint64_t enter_end = std::min<uint64_t>(next, end - 2);  // 3 bytes to hash
        auto enter = [&](uint64_t from, uint64_t to) {
          for (uint64_t q = from; q < to; ++q)
            table[hash(buffer_at_base + q)] = static_cast<uint32_t>(q) + stamp_base;
        };
        if (length < kGreedyEnterAll) {
          enter(pos + 1, enter_end);
        } else {
          enter(pos + 1, std::min(pos + 4, enter_end));
          enter(std::max(next - 4, pos + 4), enter_end);
        }
        pos = next;
      }
      pos_ = pos;
    }
    if (writer_.failed()) status_ = kWriteFailed;
  }

  // Shortest path over the exact bit costs of a block of positions: each position is reached by
  // a literal or by a copy of any length from an earlier one, each length at its nearest
  // distance among the matches found (the distance codes never get shorter as distances grow).
  // Only after a very long match are the positions it covers not weighed. The path runs on past
  // the block to the end of the longest copy that starts inside it, so that a block edge never
  // cuts a copy short. Every weighed position is reached (by a literal from the one before, or
  // by the long match that ends where weighing resumes), so the path read back from the end
  // only meets steps written in this block.
  void RunShortestPath(const LevelTuning& tuning) {
    uint32_t* const cost = parts_.cost.get();
    uint16_t* const step_length = parts_.step_length.get();
    uint16_t* const step_distance = parts_.step_distance.get();
    uint16_t* const path = parts_.path.get();
    for (uint64_t at = 0; at < encode_from_; ++at) {
      const int limit = LimitAt(at);
      if (limit >= 3) finder_->TreeInsert(At(at), at, limit, tuning.depth, [](int, uint32_t) {});
      if (limit >= 2) finder_->EnterPair(At(at), at);
    }
    pos_ = encode_from_;
    while (status_ == kOk && !writer_.failed()) {
      // Every position the path may run on to still sees a whole copy's worth of input ahead:
      // a search cut short by the buffer's end would enter the trees out of order.
      constexpr size_t kAhead = kMaxCopy + kLookahead;
      Fill(kBlock + kAhead);
      if (pos_ >= End()) break;
      uint64_t block_end = input_ended_ ? End() : End() - kAhead;
      block_end = std::min<uint64_t>(block_end, pos_ + kBlock);
      const size_t n = static_cast<size_t>(block_end - pos_);
      const size_t slots = std::min<size_t>(n + kMaxCopy, static_cast<size_t>(End() - pos_));
      std::fill(cost + 1, cost + slots + 1, UINT32_MAX);
      cost[0] = 0;
      size_t end = n;
      size_t weigh_from = 0;
      for (size_t i = 0; i < end; ++i) {
        const uint64_t at = pos_ + i;
        const bool weigh = i >= weigh_from;
        const uint32_t here = cost[i];
        const int limit = LimitAt(at);
        // Past the block's own positions, copies may only reach the end already set.
        const int room = i < n ? limit : std::min(limit, static_cast<int>(end - i));
        int shorter = 2;
        auto relax = [&](int length, uint32_t distance) {
          const uint32_t base = here + DistanceCost(length, distance);
          const int last = std::min(length, room);
          for (int len = shorter + 1; len <= last; ++len) {
            uint32_t c = base + kLengthFields[len].width;
            if (c < cost[i + len]) {
              cost[i + len] = c;
              step_length[i + len] = static_cast<uint16_t>(len);
              step_distance[i + len] = static_cast<uint16_t>(distance);
            }
          }
          shorter = length;
        };
        if (weigh) {
          const uint32_t with_literal = here + literal_cost_[*At(at)];
          if (with_literal < cost[i + 1]) {
            cost[i + 1] = with_literal;
            step_length[i + 1] = 1;
          }
          if (uint32_t pair_distance = room >= 2 ? finder_->PairDistance(At(at), at) : 0) {
            uint32_t c = here + CopyCost(2, pair_distance);
            if (c < cost[i + 2]) {
              cost[i + 2] = c;
              step_length[i + 2] = 2;
              step_distance[i + 2] = static_cast<uint16_t>(pair_distance);
            }
          }
        }
        int longest = 0;
        if (limit >= 3)
          longest = finder_->TreeInsert(At(at), at, limit, tuning.depth,
                                        [&](int length, uint32_t distance) {
                                          if (weigh) relax(length, distance);
                                        });
        if (limit >= 2) finder_->EnterPair(At(at), at);
        if (weigh && i < n) end = std::max(end, i + static_cast<size_t>(longest));
        if (weigh && longest >= tuning.take_at_once)
          weigh_from = i + static_cast<size_t>(std::min(longest, room));
      }
      size_t steps = 0;
      for (size_t i = end; i > 0; i -= step_length[i]) path[steps++] = static_cast<uint16_t>(i);
      while (steps > 0) {
        const size_t to = path[--steps];
        const int length = step_length[to];
        if (length == 1) {
          PutLiteral(*At(pos_));
        } else {
          PutCopy(length, step_distance[to]);
        }
        pos_ += static_cast<uint64_t>(length);
      }
    }
    if (writer_.failed()) status_ = kWriteFailed;
  }

  const ReadCallback& read_;
  BitWriter writer_;
  const bool ascii_;
  const int dictionary_bits_;
  const uint32_t window_;
  ImplodeState::Parts& parts_;
  uint8_t* const buffer_;  // stream positions base_ .. base_ + filled_
  const uint64_t encode_from_;
  const bool whole_stream_;
  std::optional<match::Finder> finder_;
  int literal_cost_[256];
  int status_ = kOk;

  uint64_t base_ = 0;
  size_t filled_ = 0;
  bool input_ended_ = false;
  uint64_t pos_ = 0;  // next position to encode
};

// The dictionary bits of valid options, or kBadParameter.
int DictionaryBits(const ImplodeOptions& options) {
  if (options.literals != LiteralCoding::kBinary && options.literals != LiteralCoding::kAscii)
    return kBadParameter;
  if (options.level != Level::kFast && options.level != Level::kDefault &&
      options.level != Level::kBest)
    return kBadParameter;
  switch (options.dictionary_bytes) {
    case 1024:
      return 4;
    case 2048:
      return 5;
    case 4096:
      return 6;
    default:
      return kBadParameter;
  }
}

}  // namespace

int Implode(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options,
            ImplodeState& state) {
  const int dictionary_bits = DictionaryBits(options);
  if (dictionary_bits < 0) return dictionary_bits;
  try {
    PartsLease parts(state);
    Imploder imploder(read, write, options, dictionary_bits, *parts);
    return imploder.Run(options.level);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int Implode(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options) {
  ImplodeState state;
  return Implode(read, write, options, state);
}

int ImplodePiece(const uint8_t* data, size_t history, size_t size, const ImplodeOptions& options,
                 ImplodeState& state, std::vector<uint8_t>& bits, uint64_t& bit_count) {
  const int dictionary_bits = DictionaryBits(options);
  if (dictionary_bits < 0) return dictionary_bits;
  if (history > (size_t{1} << (dictionary_bits + 6))) return kBadParameter;
  bits.clear();
  bit_count = 0;
  try {
    const size_t total = history + size;
    size_t at = 0;
    ReadCallback read = [&](uint8_t* buffer, size_t count) -> long {
      const size_t n = std::min(count, total - at);
      if (n > 0) std::memcpy(buffer, data + at, n);  // (data may be null when empty)
      at += n;
      return static_cast<long>(n);
    };
    WriteCallback write = [&](const uint8_t* piece, size_t count) {
      bits.insert(bits.end(), piece, piece + count);
      return true;
    };
    PartsLease parts(state);
    Imploder imploder(read, write, options, dictionary_bits, *parts, history, false);
    const int result = imploder.Run(options.level);
    bit_count = imploder.bit_count();
    return result;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace archive
