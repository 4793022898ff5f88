// Encoder of the implode stream. The input passes through a sliding buffer (history, then
// look-ahead); matches are found through a hash table of latest positions (fast level) or binary
// trees over stamped stream positions. The tables live on per thread from one call to the next and
// are never cleared: each call stamps its positions above every earlier call's, so an old entry is
// simply too far back to be taken, and a call on a small input touches only what it uses.
// Tokens go out through a 64-bit bit writer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "unpack/archive/codes.h"
#include "unpack/archive/implode.h"

namespace archive {
namespace {

using codes::kMaxCopy;
using codes::kMaxWindow;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLookahead = kMaxCopy + 8;  // a full match plus the 8-byte compare overrun
constexpr size_t kBufferBytes = kMaxWindow + kChunk + kLookahead;
constexpr int kHashBits = 15;
constexpr int kFastHashBits = 13;
// Tree nodes are kept for two windows, so that the node of a position one whole window back is
// not the slot of the position being entered.
constexpr uint32_t kTreeMask = 2 * kMaxWindow - 1;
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

// What one thread's calls share. Zeroed once; afterwards only `stamp_base` says which entries
// belong to the running call.
struct Tables {
  uint8_t buffer[kBufferBytes + 8];
  uint32_t head[size_t{1} << kHashBits];  // hash of 3 bytes -> latest stamp
  uint32_t tree[4 * kMaxWindow];          // stamp -> its smaller and larger child
  uint32_t pair_head[size_t{1} << 16];    // 2 bytes -> latest stamp
  uint32_t cost[kPathSlots];
  uint16_t step_length[kPathSlots];
  uint16_t step_distance[kPathSlots];
  uint16_t path[kPathSlots];
  // Stamp of stream position 0. Zero entries must lie more than a window below it.
  uint32_t stamp_base = kMaxWindow + 1;
  bool in_use = false;
};

// Moves the next call's stamps above every stamp a call on `positions` bytes gave out; near
// the top of the 32-bit range the tables are cleared instead.
void Retire(Tables& tables, uint64_t positions) {
  uint64_t next = uint64_t{tables.stamp_base} + positions + kMaxWindow + 1;
  if (next >= (uint64_t{1} << 31)) {
    std::memset(tables.head, 0, sizeof tables.head);
    std::memset(tables.pair_head, 0, sizeof tables.pair_head);
    next = kMaxWindow + 1;
  }
  tables.stamp_base = static_cast<uint32_t>(next);
}

// Hands out the thread's tables, or fresh ones to a call made from inside a callback.
class TablesLease {
 public:
  TablesLease() {
    thread_local std::unique_ptr<Tables> kept;
    if (!kept) kept.reset(new Tables());  // value-initialised: zeroed, once per thread
    if (kept->in_use) {
      own_.reset(new Tables());
      tables_ = own_.get();
    } else {
      tables_ = kept.get();
    }
    tables_->in_use = true;
  }
  ~TablesLease() { tables_->in_use = false; }
  TablesLease(const TablesLease&) = delete;
  TablesLease& operator=(const TablesLease&) = delete;
  Tables& operator*() const { return *tables_; }

 private:
  Tables* tables_ = nullptr;
  std::unique_ptr<Tables> own_;
};

class BitWriter {
 public:
  explicit BitWriter(const WriteCallback& write) : write_(write) {}

  void Byte(uint8_t byte) { bytes_[used_++] = byte; }

  // Up to 32 bits; the first bit sent is bit 0 of `bits`.
  void Put(uint32_t bits, int width) {
    pending_ |= static_cast<uint64_t>(bits) << pending_count_;
    pending_count_ += width;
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
  bool failed_ = false;
};

struct Match {
  int length = 0;  // 0: none
  uint32_t distance = 0;
};

class Imploder {
 public:
  Imploder(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options,
           int dictionary_bits, Tables& tables)
      : read_(read),
        writer_(write),
        ascii_(options.literals == LiteralCoding::kAscii),
        dictionary_bits_(dictionary_bits),
        window_(uint32_t{1} << (dictionary_bits + 6)),
        t_(tables),
        buffer_(tables.buffer) {
    for (int b = 0; b < 256; ++b) literal_cost_[b] = ascii_ ? 1 + codes::kLiteralCodeBits[b] : 9;
  }
  // However the call ends (a callback may throw), its stamps are never handed out again: the
  // trees of a half-done call would mislead the next.
  ~Imploder() { Retire(t_, End()); }
  Imploder(const Imploder&) = delete;
  Imploder& operator=(const Imploder&) = delete;

  int Run(Level level) {
    // One candidate per position needs only a small table, which stays in the cache.
    hash_shift_ = level == Level::kFast ? 32 - kFastHashBits : 32 - kHashBits;
    writer_.Byte(ascii_ ? 1 : 0);
    writer_.Byte(static_cast<uint8_t>(dictionary_bits_));
    if (level == Level::kFast) {
      RunGreedy();
    } else {
      RunShortestPath(level == Level::kBest ? kBestTuning : kDefaultTuning);
    }
    if (status_ != kOk) return status_;
    writer_.Put(kLengthFields[codes::kEndLength].bits, kLengthFields[codes::kEndLength].width);
    return writer_.Finish() ? kOk : kWriteFailed;
  }

 private:
  const uint8_t* At(uint64_t position) const { return buffer_ + (position - base_); }
  uint64_t End() const { return base_ + filled_; }
  uint32_t Stamp(uint64_t position) const {
    return static_cast<uint32_t>(position) + t_.stamp_base;
  }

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

  uint32_t Hash3(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ((v & 0xFFFFFF) * 2654435761u) >> hash_shift_;
  }
  static uint32_t Pair(const uint8_t* p) { return p[0] | p[1] << 8; }

  static int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // Candidates are stamps cut to 32 bits: a stale one (from an earlier call, or wrapped) can
  // only point at other bytes inside the window, and every match is compared byte by byte, so
  // the worst it does is cost a comparison. Distances must grow down a tree, which also ends
  // a walk that reaches links overwritten by newer positions.

  // The nearest length-2 match (distances up to 256 only), or 0.
  uint32_t PairDistance(uint64_t at) const {
    const uint8_t* here = At(at);
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    uint32_t distance = Stamp(at) - t_.pair_head[Pair(here)];
    if (distance >= 1 && distance <= 256 && distance <= reach &&
        MatchLength(here, here - distance, 2) == 2)
      return distance;
    return 0;
  }

  // The shortest-path levels keep, per 3-byte hash, a binary tree of the positions of one window,
  // ordered by the bytes that follow them, the newest at the root and every child older than its
  // parent. Walking down towards `at` then meets, for every length, the nearest position that
  // matches that far; the walk also re-roots the tree at `at`. Lengths 3 and more go to
  // found(length, distance), each longer than the last. Links that lead out of the window (or to an
  // earlier call's stamps) are cut where met: distances must grow downwards. Returns the longest.
  template <typename Found>
  int TreeInsert(uint64_t at, int limit, int max_depth, Found&& found) {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    const uint8_t* here = At(at);
    const uint32_t now = Stamp(at);
    uint32_t& root = t_.head[Hash3(here)];
    uint32_t candidate = root;
    root = now;
    uint32_t* below = &t_.tree[2 * (now & kTreeMask)];  // where the next smaller one hangs
    uint32_t* above = below + 1;                        // where the next larger one hangs
    int below_length = 0;  // bytes every node on that side shares with `here`
    int above_length = 0;
    int best = 2;
    uint32_t last_distance = 0;
    for (int depth = 0;; ++depth) {
      const uint32_t distance = now - candidate;
      if (distance <= last_distance || distance > reach || depth == max_depth) {
        *below = *above = now;  // a link to oneself is never followed
        return best > 2 ? best : 0;
      }
      last_distance = distance;
      const uint8_t* there = here - distance;
      uint32_t* node = &t_.tree[2 * (candidate & kTreeMask)];
      int length = std::min(below_length, above_length);
      length += MatchLength(here + length, there + length, limit - length);
      if (length > best) {
        best = length;
        found(length, distance);
      }
      if (length == limit) {  // equal as far as we look: `at` takes the node's place
        // A link of the node to itself marks an empty side; taken over as it is, it would be a
        // link from `at` to the node, which is no longer in order.
        *below = node[0] == candidate ? now : node[0];
        *above = node[1] == candidate ? now : node[1];
        return best;
      }
      if (there[length] < here[length]) {
        *below = candidate;
        below = node + 1;
        below_length = length;
        candidate = node[1];
      } else {
        *above = candidate;
        above = node;
        above_length = length;
        candidate = node[0];
      }
    }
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
    uint32_t* const table = t_.head;
    const uint32_t stamp_base = t_.stamp_base;
    const uint64_t window = window_;
    const int shift = hash_shift_;
    auto hash = [shift](const uint8_t* p) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return ((v & 0xFFFFFF) * 2654435761u) >> shift;
    };
    pos_ = 0;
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
            length = MatchLength(here, here - distance, limit);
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
    uint32_t* const cost = t_.cost;
    uint16_t* const step_length = t_.step_length;
    uint16_t* const step_distance = t_.step_distance;
    pos_ = 0;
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
          if (uint32_t pair_distance = room >= 2 ? PairDistance(at) : 0) {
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
          longest = TreeInsert(at, limit, tuning.depth, [&](int length, uint32_t distance) {
            if (weigh) relax(length, distance);
          });
        if (limit >= 2) t_.pair_head[Pair(At(at))] = Stamp(at);
        if (weigh && i < n) end = std::max(end, i + static_cast<size_t>(longest));
        if (weigh && longest >= tuning.take_at_once)
          weigh_from = i + static_cast<size_t>(std::min(longest, room));
      }
      size_t steps = 0;
      for (size_t i = end; i > 0; i -= step_length[i]) t_.path[steps++] = static_cast<uint16_t>(i);
      while (steps > 0) {
        const size_t to = t_.path[--steps];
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
  Tables& t_;
  uint8_t* const buffer_;  // stream positions base_ .. base_ + filled_
  int literal_cost_[256];
  int hash_shift_ = 32 - kHashBits;
  int status_ = kOk;

  uint64_t base_ = 0;
  size_t filled_ = 0;
  bool input_ended_ = false;
  uint64_t pos_ = 0;  // next position to encode
};

}  // namespace

int Implode(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options) {
  int dictionary_bits;
  switch (options.dictionary_bytes) {
    case 1024:
      dictionary_bits = 4;
      break;
    case 2048:
      dictionary_bits = 5;
      break;
    case 4096:
      dictionary_bits = 6;
      break;
    default:
      return kBadParameter;
  }
  if (options.literals != LiteralCoding::kBinary && options.literals != LiteralCoding::kAscii)
    return kBadParameter;
  if (options.level != Level::kFast && options.level != Level::kDefault &&
      options.level != Level::kBest)
    return kBadParameter;
  try {
    TablesLease tables;
    Imploder imploder(read, write, options, dictionary_bits, *tables);
    return imploder.Run(options.level);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace archive
