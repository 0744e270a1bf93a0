// The hand-over between the threads that read a download's entries (one, or
// two that read two groups of entries at once) and the calling thread,
// which writes them: entries' content in chunks of a pool of fixed size,
// with what else a reading thread has to tell (that an entry opened or
// ended, a failure, a retry notice), each reading thread's in the order it
// happened there. Memory stays at the pool's size whatever the entries'
// sizes.
//
// Many small entries pass at tens of thousands a second, so the two sides
// wake each other rarely: a reading thread that finds the pool empty waits
// until a quarter of it is free again (or the writing side has nothing
// more to give back); the writing side takes every piece waiting at once
// and gives chunks back in groups.
#ifndef QX_QUARRIX_PIECE_QUEUE_H_
#define QX_QUARRIX_PIECE_QUEUE_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quarrix/error.h"
#include "quarrix/retry.h"

namespace quarrix {

struct Piece {
  enum class Kind { kOpened, kData, kEnd, kFailed, kNotice };
  Kind kind = Kind::kData;
  size_t entry = 0;                      // the entry's place in the list read
  int64_t size = -1;                     // kOpened: its uncompressed size, -1 when unknown
  std::unique_ptr<char[]> data;          // kData: a buffer of the pool
  size_t len = 0;                        // kData: bytes of it used
  std::optional<Error> error;            // kFailed: why the entry could not be read
  std::optional<retry::Notice> notice;   // kNotice
};

class PieceQueue {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  // A pool of `buffers` chunks, allocated as they are first needed, shared
  // by `readers` reading threads.
  explicit PieceQueue(size_t buffers, int readers = 1)
      : unallocated_(buffers), refill_(std::max<size_t>(buffers / 4, 1)), open_(readers) {}
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  // Reading side. A free chunk of kChunk bytes, once one is; nullptr once
  // the writing side has stopped.
  std::unique_ptr<char[]> Buffer();
  // Hands `p` over; false (and `p` dropped) once the writing side has stopped.
  bool Put(Piece p);
  // Gives back a chunk that Buffer gave and that was not filled.
  void Unused(std::unique_ptr<char[]> buf);

  // A reading thread is done; once every one is, Take gives what is left,
  // then nullopt.
  void Close() noexcept;

  // Writing side, one thread. The next piece, once there is one; nullopt
  // once every reading thread has closed and every piece was taken.
  std::optional<Piece> Take();
  // Returns a chunk to the pool (in groups: at the latest when Take waits).
  void Recycle(std::unique_ptr<char[]> buf);
  // No more pieces are taken: the reading side's waits end at once.
  void Stop();

 private:
  static constexpr size_t kRecycleGroup = 16;

  // Moves the recycled chunks into the pool, waking the reading threads
  // that wait for them once enough are free.
  void GiveBackLocked();
  bool EnoughFreeLocked() const;
  void WakeReadersLocked();

  std::mutex mu_;
  std::condition_variable has_pieces_;   // the writing side waits here
  std::condition_variable has_buffers_;  // reading threads wait here
  std::deque<Piece> pieces_;
  std::vector<std::unique_ptr<char[]>> free_;
  size_t unallocated_;
  const size_t refill_;  // free chunks that end a reading thread's wait
  int open_;             // reading threads not yet closed
  int buffer_waits_ = 0;
  bool taker_waits_ = false;
  bool stopped_ = false;
  // The writing side's own, used without the lock.
  std::deque<Piece> taken_;
  std::vector<std::unique_ptr<char[]>> recycled_;
};

}  // namespace quarrix

#endif  // QX_QUARRIX_PIECE_QUEUE_H_
