// The implode stream: a two-byte header (literal coding, dictionary bits) and an LSB-first bit
// stream of literal and copy tokens under three fixed prefix codes, ended by the length-519
// code. Both directions stream through callbacks and keep only a bounded window in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace archive {

// The codec's error table: every entry point returns kOk or one of these small negatives.
inline constexpr int kOk = 0;
inline constexpr int kBadHeader = -1;       // literal byte not 0/1, or dictionary byte not 4..6
inline constexpr int kTruncated = -2;       // the input ended before the end code
inline constexpr int kDistanceTooFar = -3;  // a copy reaches back before the first output byte
inline constexpr int kReadFailed = -4;      // the read callback reported an error
inline constexpr int kWriteFailed = -5;     // the write callback refused the bytes
inline constexpr int kBadParameter = -6;    // Implode asked for an unknown coding or dictionary
inline constexpr int kOutOfMemory = -7;     // the codec's tables or buffers could not be had

// Short English text for an entry of the error table (for front ends and logs).
const char* ErrorText(int error);

// Read callback: places up to `count` bytes in `buffer` and returns how many; 0 at the end of
// the input, a negative value on a read error (the codec then stops with kReadFailed).
using ReadCallback = std::function<long(uint8_t* buffer, size_t count)>;
// Write callback: consumes all `count` bytes, or returns false (the codec stops with
// kWriteFailed).
using WriteCallback = std::function<bool(const uint8_t* data, size_t count)>;

enum class LiteralCoding : uint8_t { kBinary = 0, kAscii = 1 };
// kFast: greedy, one candidate per position. kDefault: shortest path over the exact bit costs,
// the matches from a shallow search. kBest: the same path over every match a window holds.
enum class Level : uint8_t { kFast, kDefault, kBest };

struct ImplodeOptions {
  LiteralCoding literals = LiteralCoding::kBinary;
  int dictionary_bytes = 4096;  // 1024, 2048 or 4096
  Level level = Level::kDefault;
};

// Decodes one stream. Whatever decoded before an error may already have been written.
int Explode(const ReadCallback& read, const WriteCallback& write);

// Decodes one stream held whole in memory straight into `output`, `capacity` bytes at most;
// `written` tells how many bytes were decoded (on an error too). A stream that decodes to more
// than `capacity` bytes ends with kWriteFailed.
int ExplodeBuffer(const uint8_t* stream, size_t size, uint8_t* output, size_t capacity,
                  size_t& written);

// What the encoder keeps from one call to the next: its buffers and match-finder tables, made
// on first use, sized to the inputs seen and never cleared (each call's positions are stamped
// above every earlier call's). A caller that compresses many inputs keeps one, so that a call
// on a small input costs only its own work; one state serves one call at a time (a call made
// with a state already in use takes fresh tables of its own).
class ImplodeState {
 public:
  ImplodeState();
  ~ImplodeState();
  ImplodeState(ImplodeState&&) noexcept;
  ImplodeState& operator=(ImplodeState&&) noexcept;

  struct Parts;
  Parts* parts() const { return parts_.get(); }
  void set_parts(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

// Encodes all of the input as one stream, with the caller's state or, without one, fresh
// tables for this call alone.
int Implode(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options,
            ImplodeState& state);
int Implode(const ReadCallback& read, const WriteCallback& write, const ImplodeOptions& options);

// Large inputs are parsed in pieces of kPieceBytes at fixed stream positions, each piece's
// parse seeing the window before it but no byte after it: the pieces can be encoded at once
// and joined bit to bit, and the stream is the same for any number of threads.
inline constexpr size_t kPieceBytes = 512 * 1024;

// One piece: the tokens for data[history, history + size), data[0, history) being the bytes
// before it (up to a window's worth), as bits (the first sent in bit 0 of bits[0]) and their
// count; no header, no end code.
int ImplodePiece(const uint8_t* data, size_t history, size_t size, const ImplodeOptions& options,
                 ImplodeState& state, std::vector<uint8_t>& bits, uint64_t& bit_count);

// Encodes all of the input as one stream of pieces, on up to `threads` threads (at least one).
int ImplodePieces(const ReadCallback& read, const WriteCallback& write,
                  const ImplodeOptions& options, int threads);

// Many inputs, each its own stream (as Implode makes it), encoded ahead of the caller on up to
// `threads` threads and handed back in order. `next` gives the inputs in order (false: there
// are no more, or the caller met a failure it keeps for itself); it is called on the workers,
// one call at a time, never after it returned false. At most about `ahead_bytes` of input wait
// at once. With one thread everything runs inside Take, on the caller's thread.
class ImplodeEach {
 public:
  using Next = std::function<bool(std::vector<uint8_t>& input)>;
  ImplodeEach(Next next, const ImplodeOptions& options, int threads,
              size_t ahead_bytes = size_t{64} << 20);
  ~ImplodeEach();  // stops the workers and waits for them
  ImplodeEach(const ImplodeEach&) = delete;
  ImplodeEach& operator=(const ImplodeEach&) = delete;

  // The next input and its stream; `result` kOk or an entry of the error table. false once
  // `next` has said there are no more.
  bool Take(std::vector<uint8_t>& input, std::vector<uint8_t>& stream, int& result);

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
};

}  // namespace archive
