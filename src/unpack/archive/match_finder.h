// The encoder's match finder: which earlier positions of the window hold the bytes ahead. Its
// tables hold stream positions as stamps, numbered above every earlier call's stamps, so that
// tables kept from one call to the next are never cleared: an old entry is simply too far back
// to be taken. Tables are sized to the input, so a small input touches little memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "unpack/archive/codes.h"

namespace archive::match {

inline constexpr int kHashBits = 15;      // 3-byte hash, shortest-path levels
inline constexpr int kFastHashBits = 13;  // one candidate per position stays in the cache
inline constexpr int kPairBits = 16;      // every byte pair its own slot
// Tree nodes are kept for two windows, so that the node of a position one whole window back is
// not the slot of the position being entered.
inline constexpr uint32_t kTreeMask = 2 * codes::kMaxWindow - 1;

// Table bits for an input of `size` bytes: about two slots per position, at most `most`.
inline int BitsFor(uint64_t size, int most) {
  int bits = 10;
  while (bits < most && (uint64_t{1} << (bits - 1)) < size) ++bits;
  return bits;
}

// Zeroed tables come from calloc: the kernel hands their pages out zeroed when first touched,
// so the part a small input never reaches costs nothing.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Table = std::unique_ptr<uint32_t[], Free>;

struct Tables {
  Table head;                        // hash of 3 bytes -> latest stamp
  Table pair;                        // 2 bytes (or their hash) -> latest stamp
  Table tree;                        // stamp -> its smaller and larger child
  int head_bits = 0, pair_bits = 0;  // as allocated
  // Stamp of stream position 0. Zero entries must lie more than a window below it.
  uint32_t stamp_base = codes::kMaxWindow + 1;

  // Room for tables of these sizes, zeroed when new (an old table's stamps are all stale).
  // false: out of memory.
  bool Reserve(int want_head_bits, int want_pair_bits) {
    auto grow = [](Table& table, int& bits, int want) {
      if (table && bits >= want) return true;
      table.reset(static_cast<uint32_t*>(std::calloc(size_t{1} << want, sizeof(uint32_t))));
      bits = want;
      return table != nullptr;
    };
    if (!tree) tree.reset(static_cast<uint32_t*>(std::calloc(2 * (kTreeMask + 1), 4)));
    return tree && grow(head, head_bits, want_head_bits) && grow(pair, pair_bits, want_pair_bits);
  }

  // Moves the next call's stamps above every stamp a call on `positions` positions gave out;
  // near the top of the 32-bit range the tables are cleared instead.
  void Retire(uint64_t positions) {
    uint64_t next = uint64_t{stamp_base} + positions + codes::kMaxWindow + 1;
    if (next >= (uint64_t{1} << 31)) {
      if (head) std::memset(head.get(), 0, sizeof(uint32_t) << head_bits);
      if (pair) std::memset(pair.get(), 0, sizeof(uint32_t) << pair_bits);
      next = codes::kMaxWindow + 1;
    }
    stamp_base = static_cast<uint32_t>(next);
  }
};

inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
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

// One call's view of the tables: positions are stream positions, `here` points at the bytes of
// the position asked about, with the window before it and a whole copy's worth (or the input's
// end) after it, plus 8 readable bytes for the compare loops.
//
// Candidates are stamps cut to 32 bits: a stale one (from an earlier call, or wrapped) can only
// point at other bytes inside the window, and every match is compared byte by byte, so the
// worst it does is cost a comparison. Distances must grow down a tree, which also ends a walk
// that reaches links overwritten by newer positions.
class Finder {
 public:
  Finder(Tables& tables, uint32_t window, int head_bits, int pair_bits)
      : t_(tables),
        window_(window),
        head_shift_(32 - head_bits),
        pair_shift_(32 - pair_bits),
        pair_hashed_(pair_bits < kPairBits) {}

  uint32_t Stamp(uint64_t position) const {
    return static_cast<uint32_t>(position) + t_.stamp_base;
  }
  uint32_t* head() const { return t_.head.get(); }
  int head_shift() const { return head_shift_; }

  static uint32_t Hash3(const uint8_t* p, int shift) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ((v & 0xFFFFFF) * 2654435761u) >> shift;
  }
  uint32_t PairSlot(const uint8_t* p) const {
    const uint32_t pair = p[0] | p[1] << 8;
    return pair_hashed_ ? (pair * 2654435761u) >> pair_shift_ : pair;
  }

  void EnterPair(const uint8_t* here, uint64_t at) { t_.pair[PairSlot(here)] = Stamp(at); }

  // The nearest length-2 match (distances up to 256 only), or 0.
  uint32_t PairDistance(const uint8_t* here, uint64_t at) const {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    const uint32_t distance = Stamp(at) - t_.pair[PairSlot(here)];
    if (distance >= 1 && distance <= 256 && distance <= reach &&
        MatchLength(here, here - distance, 2) == 2)
      return distance;
    return 0;
  }

  // Per 3-byte hash, a binary tree of the positions of one window, ordered by the bytes that
  // follow them, the newest at the root and every child older than its parent. Walking down
  // towards `at` then meets, for every length, the nearest position that matches that far; the
  // walk also re-roots the tree at `at`. Lengths 3 and more go to found(length, distance), each
  // longer than the last. Links that lead out of the window (or to an earlier call's stamps)
  // are cut where met: distances must grow downwards. Returns the longest.
  template <typename Found>
  int TreeInsert(const uint8_t* here, uint64_t at, int limit, int max_depth, Found&& found) {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(window_, at));
    const uint32_t now = Stamp(at);
    uint32_t* const tree = t_.tree.get();
    uint32_t& root = t_.head[Hash3(here, head_shift_)];
    uint32_t candidate = root;
    root = now;
    uint32_t* below = &tree[2 * (now & kTreeMask)];  // where the next smaller one hangs
    uint32_t* above = below + 1;                     // where the next larger one hangs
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
      uint32_t* node = &tree[2 * (candidate & kTreeMask)];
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

 private:
  Tables& t_;
  const uint32_t window_;
  const int head_shift_;
  const int pair_shift_;
  const bool pair_hashed_;
};

}  // namespace archive::match
