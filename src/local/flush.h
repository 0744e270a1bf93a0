// Flushing the data of many files at once, and nothing but theirs: the
// writeback of every file is started first (from two threads where there
// are many: each start costs a system call), then their flushes are issued
// together (through io_uring, or from several threads where the kernel
// does not offer it), so that the file system commits them in a
// few journal transactions, and no other program's unwritten data is waited
// for (as a flush of the whole file system would).
#ifndef QX_LOCAL_FLUSH_H_
#define QX_LOCAL_FLUSH_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct io_uring;

namespace quarrix::local {

// The first file, in the order given, whose flush failed, and why.
struct FlushFailure {
  size_t index;
  int err;
};

// Flushes batches of files through one ring, made on first use and kept
// with its kernel workers from one batch to the next. Thread-safe: one
// batch at a time goes through the ring.
class Flusher {
 public:
  Flusher();
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Forces the data of the open files `fds` to disk (fdatasync of each).
  std::optional<FlushFailure> FlushData(const std::vector<int>& fds);

 private:
  // The flushes through the ring; false where the ring cannot serve.
  bool FlushByRing(const std::vector<int>& fds, std::vector<int>& errs);
  // The ring of this process, made on first use. A child process makes its
  // own (a ring serves the process that made it). Null where the kernel
  // does not let the process use io_uring. REQUIRES: mu_ held.
  io_uring* Ring();

  std::mutex mu_;
  pid_t owner_ = 0;  // the process that made ring_
  std::unique_ptr<io_uring> ring_;
};

}  // namespace quarrix::local

#endif  // QX_LOCAL_FLUSH_H_
