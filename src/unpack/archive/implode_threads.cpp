// The encoder on several threads, two ways. One stream from pieces encoded at once: the input
// is read a group of pieces at a time, each piece goes to a worker with a state of its own, and
// the pieces' bits are joined in stream order; piece edges are fixed stream positions and each
// piece sees exactly the window before it, so neither the group size nor the thread count shows
// in the stream, and only the caller's thread calls the callbacks. Many streams at once: workers
// take the inputs in order and the caller takes the streams back in the same order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "unpack/archive/implode.h"

namespace archive {
namespace {

// Joins bit strings, each starting wherever the last one ended, and hands the whole bytes to
// the callback.
class BitJoiner {
 public:
  explicit BitJoiner(const WriteCallback& write) : write_(write) {}

  // The first `count` bits of `bits` (the first in bit 0 of bits[0]).
  void Append(const uint8_t* bits, uint64_t count) {
    const size_t whole = static_cast<size_t>(count / 8);
    size_t i = 0;
    if (pending_count_ == 0) {
      out_.insert(out_.end(), bits, bits + whole);
      i = whole;
    }
    for (; i + 4 <= whole; i += 4) {
      uint32_t word;
      std::memcpy(&word, bits + i, 4);
      const uint64_t joined = pending_ | uint64_t{word} << pending_count_;
      const uint8_t four[4] = {static_cast<uint8_t>(joined), static_cast<uint8_t>(joined >> 8),
                               static_cast<uint8_t>(joined >> 16),
                               static_cast<uint8_t>(joined >> 24)};
      out_.insert(out_.end(), four, four + 4);
      pending_ = joined >> 32;
    }
    for (; i < whole; ++i) Put(bits[i], 8);
    if (const int rest = static_cast<int>(count % 8)) Put(bits[whole] & ((1u << rest) - 1), rest);
  }

  // Hands over the whole bytes so far; with `pad`, the last bits too, zero-padded to a byte.
  bool Flush(bool pad = false) {
    if (pad && pending_count_ > 0) {
      out_.push_back(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pending_count_ = 0;
    }
    const bool ok = out_.empty() || write_(out_.data(), out_.size());
    out_.clear();
    return ok;
  }

 private:
  void Put(uint32_t bits, int width) {
    pending_ |= uint64_t{bits} << pending_count_;
    pending_count_ += width;
    if (pending_count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(pending_));
      pending_ >>= 8;
      pending_count_ -= 8;
    }
  }

  const WriteCallback& write_;
  std::vector<uint8_t> out_;
  uint64_t pending_ = 0;  // fewer than 8 bits between calls
  int pending_count_ = 0;
};

// The pieces in flight, oldest first: read by the caller's thread, claimed in order by whichever
// thread is free (the caller's too, while it waits), written in order. A written piece's buffers
// serve a later piece: fresh ones would fault their pages in again, on every thread at once.
constexpr size_t kFirstRead = 16 * 1024;

struct PieceQueue {
  struct Piece {
    std::vector<uint8_t> data;  // the window before the piece, then the piece
    size_t history = 0;
    std::vector<uint8_t> bits;
    uint64_t bit_count = 0;
    int result = kOk;
    bool done = false;
  };

  explicit PieceQueue(const ImplodeOptions& given_options) : options(given_options) {}
  // However the call ends, the workers stop after the piece they are on.
  ~PieceQueue() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (auto& worker : workers) worker.join();
  }
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  const ImplodeOptions& options;
  std::mutex mutex;
  std::condition_variable work;      // a piece to claim, or stopping: for the workers
  std::condition_variable finished;  // the oldest piece is done: for the caller's thread
  std::deque<Piece> pieces;
  size_t claimed = 0;  // pieces from the front that a thread has taken
  std::vector<Piece> spare;
  bool stopping = false;
  std::vector<std::thread> workers;

  // Encodes the oldest unclaimed piece, if there is one; `lock` is held on entry and on return.
  bool EncodeOne(std::unique_lock<std::mutex>& lock, ImplodeState& state) {
    if (claimed == pieces.size()) return false;
    Piece& piece = pieces[claimed++];  // a deque keeps its elements in place at the ends
    lock.unlock();
    const int result =
        ImplodePiece(piece.data.data(), piece.history, piece.data.size() - piece.history, options,
                     state, piece.bits, piece.bit_count);
    lock.lock();
    piece.result = result;
    piece.done = true;
    // Only the oldest piece's end lets the caller go on; a later one waits for it anyway.
    if (&piece == &pieces.front()) finished.notify_one();
    return true;
  }

  void Work() {
    ImplodeState state;
    std::unique_lock lock(mutex);
    while (!stopping)
      if (!EncodeOne(lock, state)) work.wait(lock);
  }
};

}  // namespace

int ImplodePieces(const ReadCallback& read, const WriteCallback& write,
                  const ImplodeOptions& options, int threads) {
  threads = std::max(threads, 1);
  try {
    ImplodeState state;  // the caller's thread's
    std::vector<uint8_t> check_bits;
    uint64_t check_count = 0;
    // An empty piece checks the options before anything is read or written.
    if (int result = ImplodePiece(nullptr, 0, 0, options, state, check_bits, check_count);
        result != kOk)
      return result;
    const size_t window = static_cast<size_t>(options.dictionary_bytes);
    BitJoiner joiner(write);
    const uint8_t header[2] = {static_cast<uint8_t>(options.literals),
                               static_cast<uint8_t>(window == 1024   ? 4
                                                    : window == 2048 ? 5
                                                                     : 6)};
    joiner.Append(header, 16);

    PieceQueue queue(options);
    // The workers start with the second piece: an input of one piece never waits for them.
    auto start_workers = [&] {
      for (int k = 1; k < threads; ++k) {
        try {
          queue.workers.emplace_back([&queue] { queue.Work(); });
        } catch (const std::system_error&) {
          break;  // fewer threads: the same stream, later
        }
      }
    };
    bool started = false;
    // Two pieces per thread in flight keep every thread busy while the oldest is written.
    const size_t in_flight = 2 * static_cast<size_t>(threads);
    std::vector<uint8_t> tail;  // the window before the next piece
    bool ended = false;
    std::unique_lock lock(queue.mutex);
    for (;;) {
      while (!ended && queue.pieces.size() < in_flight) {
        PieceQueue::Piece piece;
        if (!queue.spare.empty()) {
          piece = std::move(queue.spare.back());
          queue.spare.pop_back();
        }
        lock.unlock();
        // Room for the whole piece at once: growing would copy and fault in the pages again.
        // Only the pages the input reaches are touched.
        piece.data.reserve(tail.size() + kPieceBytes);
        piece.data.assign(tail.begin(), tail.end());
        piece.history = tail.size();
        size_t got = 0;
        while (got < kPieceBytes) {
          // Grown as the input comes, so that a small input costs little memory to clear.
          if (piece.data.size() == piece.history + got)
            piece.data.resize(piece.history + std::min(kPieceBytes, std::max(2 * got, kFirstRead)));
          const size_t room = piece.data.size() - piece.history - got;
          const long n = read(piece.data.data() + piece.history + got, room);
          if (n < 0) return kReadFailed;
          if (n == 0) break;
          got += std::min(static_cast<size_t>(n), room);
        }
        ended = got < kPieceBytes;
        piece.data.resize(piece.history + got);
        const size_t kept = std::min(window, piece.data.size());
        tail.assign(piece.data.end() - static_cast<std::ptrdiff_t>(kept), piece.data.end());
        if (!started && !ended && threads > 1) {
          start_workers();
          started = true;
        }
        lock.lock();
        if (got > 0) {
          queue.pieces.push_back(std::move(piece));
          queue.work.notify_one();
        }
      }
      if (queue.pieces.empty()) break;
      while (!queue.pieces.front().done)
        if (!queue.EncodeOne(lock, state)) queue.finished.wait(lock);
      PieceQueue::Piece& oldest = queue.pieces.front();
      if (oldest.result != kOk) return oldest.result;
      lock.unlock();
      joiner.Append(oldest.bits.data(), oldest.bit_count);
      const bool written = joiner.Flush();
      lock.lock();
      if (!written) return kWriteFailed;
      oldest.done = false;
      queue.spare.push_back(std::move(oldest));
      queue.pieces.pop_front();
      --queue.claimed;
    }
    lock.unlock();
    const uint8_t end_code[2] = {0x01, 0xFF};  // flag, length symbol 15, extra bits 255
    joiner.Append(end_code, 16);
    return joiner.Flush(true) ? kOk : kWriteFailed;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

struct ImplodeEach::Shared {
  struct Job {
    std::vector<uint8_t> input, stream;
    int result = kOk;
    bool done = false;
  };

  Shared(Next given_next, const ImplodeOptions& given_options, size_t given_ahead_bytes)
      : next(std::move(given_next)), options(given_options), ahead_bytes(given_ahead_bytes) {}

  Next next;
  ImplodeOptions options;
  size_t ahead_bytes;
  ImplodeState inline_state;  // one thread: the caller's

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;  // handed out and not yet taken, in order
  size_t waiting_bytes = 0;
  bool ended = false;  // `next` said no more, or failed
  bool stopping = false;
  std::exception_ptr failure;  // what `next` or a worker threw, for Take to throw again
  std::vector<std::thread> workers;

  static int Encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& stream,
                    const ImplodeOptions& options, ImplodeState& state) {
    stream.clear();
    size_t at = 0;
    return Implode(
        [&](uint8_t* buffer, size_t count) -> long {
          const size_t n = std::min(count, input.size() - at);
          if (n > 0) std::memcpy(buffer, input.data() + at, n);  // (data() may be null)
          at += n;
          return static_cast<long>(n);
        },
        [&](const uint8_t* bytes, size_t count) {
          stream.insert(stream.end(), bytes, bytes + count);
          return true;
        },
        options, state);
  }

  void Work() {
    ImplodeState state;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || ended || waiting_bytes < ahead_bytes; });
      if (stopping || ended) return;
      Job& job = jobs.emplace_back();
      bool more = false;
      try {
        more = next(job.input);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!more) {
        jobs.pop_back();
        ended = true;
        changed.notify_all();
        return;
      }
      waiting_bytes += job.input.size();
      lock.unlock();
      // Implode reports running out of memory as a result; nothing else here throws.
      const int result = Encode(job.input, job.stream, options, state);
      lock.lock();
      job.result = result;
      job.done = true;
      changed.notify_all();
    }
  }
};

ImplodeEach::ImplodeEach(Next next, const ImplodeOptions& options, int threads, size_t ahead_bytes)
    : shared_(std::make_unique<Shared>(std::move(next), options, ahead_bytes)) {
  for (int k = 0; k < threads && threads > 1; ++k) {
    try {
      shared_->workers.emplace_back([this] { shared_->Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: Take then works alone
    }
  }
}

ImplodeEach::~ImplodeEach() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  for (auto& worker : shared_->workers) worker.join();
}

bool ImplodeEach::Take(std::vector<uint8_t>& input, std::vector<uint8_t>& stream, int& result) {
  Shared& s = *shared_;
  if (s.workers.empty()) {
    if (s.ended || !s.next(input)) {
      s.ended = true;
      return false;
    }
    result = Shared::Encode(input, stream, s.options, s.inline_state);
    return true;
  }
  std::unique_lock lock(s.mutex);
  // After the end, the jobs handed out before it are still finished and taken in order.
  s.changed.wait(lock, [&] { return s.jobs.empty() ? s.ended : s.jobs.front().done; });
  if (s.jobs.empty()) {
    if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
    return false;
  }
  Shared::Job& job = s.jobs.front();
  s.waiting_bytes -= job.input.size();
  input = std::move(job.input);
  stream = std::move(job.stream);
  result = job.result;
  s.jobs.pop_front();
  s.changed.notify_all();
  return true;
}

}  // namespace archive
