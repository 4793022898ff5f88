// Encoder of the implode stream. The input passes through a sliding buffer (history, then
// look-ahead); matches are found through hash chains over absolute stream positions, so the
// tables never need rebasing when the buffer slides. Tokens go out through a 64-bit bit writer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
constexpr uint32_t kRingMask = kMaxWindow - 1;  // chain links kept for one window
// Tree nodes are kept for two windows, so that the node of a position one whole window back is
// not the slot of the position being entered.
constexpr uint32_t kTreeMask = 2 * kMaxWindow - 1;
constexpr size_t kBestBlock = 16 * 1024;  // positions per optimal-parse block
constexpr int kFastChain = 4;
constexpr int kFastGoodEnough = 64;   // a fast search stops at a match this long
constexpr int kFastLazyBelow = 32;    // look one position ahead only for shorter matches
constexpr int kBestTreeDepth = 512;   // a window holds 4096 positions; this is rarely reached
constexpr int kBestTakeAtOnce = 258;  // a match this long is taken without weighing the rest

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
    while (pending_count_ > 0) {
      bytes_[used_++] = static_cast<uint8_t>(pending_);
      pending_ >>= 8;
      pending_count_ -= 8;
    }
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
  int pending_count_ = 0;
  bool failed_ = false;
};

struct Match {
  int length = 0;  // 0: none
  uint32_t distance = 0;
};

class Imploder {
 public:
  Imploder(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options,
           int dictionary_bits)
      : read_(read),
        writer_(write),
        ascii_(options.literals == LiteralCoding::kAscii),
        dictionary_bits_(dictionary_bits),
        window_(uint32_t{1} << (dictionary_bits + 6)),
        buffer_(kBufferBytes + 8),
        head_(size_t{1} << kHashBits),
        chain_(kMaxWindow),
        tree_(4 * kMaxWindow),
        pair_head_(size_t{1} << 16) {
    for (int b = 0; b < 256; ++b) literal_cost_[b] = ascii_ ? 1 + codes::kLiteralCodeBits[b] : 9;
  }

  int Run(Level level) {
    writer_.Byte(ascii_ ? 1 : 0);
    writer_.Byte(static_cast<uint8_t>(dictionary_bits_));
    if (level == Level::kBest) {
      RunBest();
    } else {
      RunFast();
    }
    if (status_ != kOk) return status_;
    writer_.Put(kLengthFields[codes::kEndLength].bits, kLengthFields[codes::kEndLength].width);
    return writer_.Finish() ? kOk : kWriteFailed;
  }

 private:
  const uint8_t* At(uint64_t position) const { return buffer_.data() + (position - base_); }
  uint64_t End() const { return base_ + filled_; }

  // Keeps at least `lookahead` bytes after `pos_` in the buffer while the input lasts (at most
  // kChunk + kLookahead). Sliding keeps one window of history before `pos_`.
  void Fill(size_t lookahead = kLookahead) {
    if (input_ended_ || End() - pos_ >= lookahead) return;
    if (pos_ - base_ > kMaxWindow) {
      size_t shift = static_cast<size_t>(pos_ - base_ - kMaxWindow);
      std::memmove(buffer_.data(), buffer_.data() + shift, filled_ - shift);
      base_ += shift;
      filled_ -= shift;
    }
    while (!input_ended_ && filled_ < kBufferBytes) {
      long got = read_(buffer_.data() + filled_, kBufferBytes - filled_);
      if (got < 0) status_ = kReadFailed;
      if (got <= 0) {
        input_ended_ = true;
      } else {
        filled_ += std::min(static_cast<size_t>(got), kBufferBytes - filled_);
      }
    }
  }

  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  static uint32_t Pair(const uint8_t* p) { return p[0] | p[1] << 8; }

  // Enters every position before `limit` into the chains (positions need 3 bytes of data for
  // the 3-byte hash, 2 for the pair table).
  void InsertUpTo(uint64_t limit) {
    const uint64_t end = End();
    for (; inserted_ < limit; ++inserted_) {
      const uint8_t* p = At(inserted_);
      uint32_t position = static_cast<uint32_t>(inserted_);
      if (inserted_ + 3 <= end) {
        uint32_t& head = head_[Hash3(p)];
        chain_[position & kRingMask] = head;
        head = position;
      }
      if (inserted_ + 2 <= end) pair_head_[Pair(p)] = position;
    }
  }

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

  // Calls found(length, distance) for each match longer than all nearer ones, so that each
  // length gets its nearest distance; length 2 (distances up to 256 only) comes from the pair
  // table, longer ones from the 3-byte hash chain. Returns the longest length found.
  //
  // Candidates are absolute positions cut to 32 bits: a stale or wrapped one can only point at
  // other bytes inside the window, and every match is compared byte by byte, so the worst it
  // does is cost a comparison. Distances must grow along a chain, which also ends a walk that
  // reaches links overwritten by newer positions.
  // The nearest length-2 match (distances up to 256 only), or 0.
  uint32_t PairDistance(uint64_t at) const {
    const uint8_t* here = At(at);
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    uint32_t distance = static_cast<uint32_t>(at) - pair_head_[Pair(here)];
    if (distance >= 1 && distance <= 256 && distance <= reach &&
        MatchLength(here, here - distance, 2) == 2)
      return distance;
    return 0;
  }

  template <typename Found>
  int Search(uint64_t at, int limit, Found&& found) {
    if (limit < 2) return 0;
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    const uint8_t* here = At(at);
    const uint32_t now = static_cast<uint32_t>(at);
    int best = 1;
    if (uint32_t pair_distance = PairDistance(at)) {
      found(2, pair_distance);
      best = 2;
    }
    if (limit < 3) return best == 2 ? 2 : 0;
    uint32_t candidate = head_[Hash3(here)];
    uint32_t last_distance = 0;
    for (int steps = 0; steps < kFastChain; ++steps) {
      uint32_t distance = now - candidate;
      if (distance <= last_distance || distance > reach) break;
      last_distance = distance;
      const uint8_t* there = here - distance;
      if (there[best] == here[best]) {
        int length = MatchLength(here, there, limit);
        if (length > best && length >= 3) {
          found(length, distance);
          best = length;
          if (length >= std::min(limit, kFastGoodEnough)) break;
        }
      }
      candidate = chain_[candidate & kRingMask];
    }
    return best >= 2 ? best : 0;
  }

  // The best level keeps, per 3-byte hash, a binary tree of the positions of one window, ordered
  // by the bytes that follow them, the newest at the root and every child older than its parent.
  // Walking down towards `at` then meets, for every length, the nearest position that matches
  // that far; the walk also re-roots the tree at `at`. Lengths 3 and more go to found(length,
  // distance), each longer than the last. Links that lead out of the window (or, after 4 GB,
  // wrap) are cut where met: distances must grow downwards.
  template <typename Found>
  void TreeInsert(uint64_t at, int limit, Found&& found) {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    const uint8_t* here = At(at);
    const uint32_t now = static_cast<uint32_t>(at);
    uint32_t& root = head_[Hash3(here)];
    uint32_t candidate = root;
    root = now;
    uint32_t* below = &tree_[2 * (now & kTreeMask)];  // where the next smaller one hangs
    uint32_t* above = below + 1;                      // where the next larger one hangs
    int below_length = 0;  // bytes every node on that side shares with `here`
    int above_length = 0;
    int best = 2;
    uint32_t last_distance = 0;
    for (int depth = 0;; ++depth) {
      const uint32_t distance = now - candidate;
      if (distance <= last_distance || distance > reach || depth == kBestTreeDepth) {
        *below = *above = now;  // a link to oneself is never followed
        return;
      }
      last_distance = distance;
      const uint8_t* there = here - distance;
      uint32_t* node = &tree_[2 * (candidate & kTreeMask)];
      int length = std::min(below_length, above_length);
      length += MatchLength(here + length, there + length, limit - length);
      if (length > best) {
        best = length;
        found(length, distance);
      }
      if (length == limit) {  // equal as far as we look: `at` takes the node's place
        *below = node[0];
        *above = node[1];
        return;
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

  Match LongestAt(uint64_t at) {
    InsertUpTo(at);
    Match match;
    Search(at, LimitAt(at), [&](int length, uint32_t distance) { match = {length, distance}; });
    // With coded literals a short copy can cost more than the bytes it replaces.
    if (ascii_ && match.length > 0 && match.length <= 3) {
      const uint8_t* p = At(at);
      int literals = 0;
      for (int i = 0; i < match.length; ++i) literals += literal_cost_[p[i]];
      if (CopyCost(match.length, match.distance) >= literals) match = {};
    }
    return match;
  }

  // Greedy with one step of lazy evaluation: a short match is deferred when the next position
  // starts a longer one.
  void RunFast() {
    Fill();
    pos_ = 0;
    Match match = LongestAt(pos_);
    while (status_ == kOk && !writer_.failed()) {
      Fill();
      if (pos_ >= End()) break;
      if (match.length == 0) {
        PutLiteral(*At(pos_));
        ++pos_;
        Fill();
        if (pos_ < End()) match = LongestAt(pos_);
        continue;
      }
      if (match.length < kFastLazyBelow && pos_ + 1 < End()) {
        Match next = LongestAt(pos_ + 1);
        if (next.length > match.length) {
          PutLiteral(*At(pos_));
          ++pos_;
          match = next;
          continue;
        }
      }
      PutCopy(match.length, match.distance);
      pos_ += match.length;
      Fill();
      match = pos_ < End() ? LongestAt(pos_) : Match{};
    }
    if (writer_.failed()) status_ = kWriteFailed;
  }

  // Shortest path over the exact bit costs of a block of positions: each position is reached by
  // a literal or by a copy of any length from an earlier one, each length at its nearest
  // distance (the distance codes never get shorter as distances grow). Every position goes
  // into the trees; only after a very long match are the positions it covers not weighed.
  void RunBest() {
    std::vector<uint32_t> cost(kBestBlock + 1);
    std::vector<uint16_t> step_length(kBestBlock + 1);
    std::vector<uint16_t> step_distance(kBestBlock + 1);
    std::vector<Match> path;
    pos_ = 0;
    while (status_ == kOk && !writer_.failed()) {
      Fill(kBestBlock + kLookahead);
      if (pos_ >= End()) break;
      uint64_t block_end = input_ended_ ? End() : End() - kLookahead;
      block_end = std::min<uint64_t>(block_end, pos_ + kBestBlock);
      const size_t n = static_cast<size_t>(block_end - pos_);
      std::fill(cost.begin() + 1, cost.begin() + n + 1, UINT32_MAX);
      cost[0] = 0;
      size_t weigh_from = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t at = pos_ + i;
        const uint32_t here = cost[i];
        const bool weigh = i >= weigh_from;
        const int block_limit = static_cast<int>(std::min<size_t>(kMaxCopy, n - i));
        auto relax = [&](int from_length, int to_length, uint32_t distance) {
          const int distance_cost = DistanceCost(to_length, distance);
          to_length = std::min(to_length, block_limit);
          for (int len = from_length; len <= to_length; ++len) {
            uint32_t c = here + kLengthFields[len].width + distance_cost;
            if (c < cost[i + len]) {
              cost[i + len] = c;
              step_length[i + len] = static_cast<uint16_t>(len);
              step_distance[i + len] = static_cast<uint16_t>(distance);
            }
          }
        };
        if (weigh) {
          const uint32_t with_literal = here + literal_cost_[*At(at)];
          if (with_literal < cost[i + 1]) {
            cost[i + 1] = with_literal;
            step_length[i + 1] = 1;
          }
          if (uint32_t pair_distance = LimitAt(at) >= 2 ? PairDistance(at) : 0)
            relax(2, 2, pair_distance);
        }
        const int limit = LimitAt(at);
        if (limit >= 3) {
          int shorter = 2;
          TreeInsert(at, limit, [&](int length, uint32_t distance) {
            if (weigh) relax(shorter + 1, length, distance);
            shorter = length;
          });
          if (weigh && shorter >= kBestTakeAtOnce) weigh_from = i + std::min(shorter, block_limit);
        }
        if (limit >= 2) pair_head_[Pair(At(at))] = static_cast<uint32_t>(at);
      }
      path.clear();
      for (size_t i = n; i > 0; i -= step_length[i]) {
        path.push_back({step_length[i], step_distance[i]});
      }
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (it->length == 1) {
          PutLiteral(*At(pos_));
        } else {
          PutCopy(it->length, it->distance);
        }
        pos_ += it->length;
      }
    }
    if (writer_.failed()) status_ = kWriteFailed;
  }

  const ReadCallback& read_;
  BitWriter writer_;
  const bool ascii_;
  const int dictionary_bits_;
  const uint32_t window_;
  int literal_cost_[256];
  int status_ = kOk;

  std::vector<uint8_t> buffer_;  // stream positions base_ .. base_ + filled_
  uint64_t base_ = 0;
  size_t filled_ = 0;
  bool input_ended_ = false;
  uint64_t pos_ = 0;                 // next position to encode
  uint64_t inserted_ = 0;            // positions before this are in the chains
  std::vector<uint32_t> head_;       // hash of 3 bytes -> latest position
  std::vector<uint32_t> chain_;      // position -> previous position with the same hash
  std::vector<uint32_t> tree_;       // position -> its smaller and larger child (best level)
  std::vector<uint32_t> pair_head_;  // 2 bytes -> latest position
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
  if (options.level != Level::kFast && options.level != Level::kBest) return kBadParameter;
  auto imploder = std::make_unique<Imploder>(read, write, options, dictionary_bits);
  return imploder->Run(options.level);
}

}  // namespace archive
