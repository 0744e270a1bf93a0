#include "local/flush.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarrix::local {
namespace {

// Flushes waiting at once: enough for the file system to gather many files
// into each commit; each costs a thread that mostly sleeps.
constexpr size_t kFlushThreads = 64;

// Flushes fds[i] for each index taken from `next`, recording errnos.
void FlushFrom(const std::vector<int>& fds, std::atomic<size_t>& next, std::vector<int>& errs) {
  for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < fds.size();) {
    if (fdatasync(fds[i]) != 0) errs[i] = errno;
  }
}

// Ring entries, and flushes the kernel runs at once for a ring: the more at
// once, the fewer journal commits a batch costs.
constexpr unsigned kRingEntries = 256;
constexpr unsigned kRingWorkers = 512;

// Puts every flush in flight and collects them; false if the ring failed.
bool RunRing(io_uring& ring, const std::vector<int>& fds, std::vector<int>& errs) {
  size_t submitted = 0, done = 0;
  io_uring_cqe* cqe;
  while (done < submitted || submitted < fds.size()) {
    // No more in flight than the completion queue holds (twice the entries).
    for (io_uring_sqe* sqe; submitted < fds.size() && submitted - done < 2 * kRingEntries &&
                            (sqe = io_uring_get_sqe(&ring)) != nullptr;
         ++submitted) {
      io_uring_prep_fsync(sqe, fds[submitted], IORING_FSYNC_DATASYNC);
      io_uring_sqe_set_data64(sqe, submitted);
    }
    int rc = io_uring_submit_and_wait(&ring, 1);
    if (rc < 0 && rc != -EINTR) {
      // The ones in flight finish first: their descriptors must stay open.
      for (; done < submitted && io_uring_wait_cqe(&ring, &cqe) == 0; ++done) io_uring_cqe_seen(&ring, cqe);
      return false;
    }
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      if (cqe->res < 0) errs[cqe->user_data] = -cqe->res;
      ++seen;
    }
    io_uring_cq_advance(&ring, seen);
    done += seen;
  }
  return true;
}

// Starts the writeback of fds[from, to).
void StartWriteback(const std::vector<int>& fds, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) (void)sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Starting a file's writeback costs a system call and a request to the
// disk, each far dearer in a virtual machine than the work it asks for:
// from this many files on, a second thread takes half of them.
constexpr size_t kWritebackSplitFrom = 64;

// Starts the writeback of all of `fds`, from two threads where there are
// many.
void StartWritebackOfAll(const std::vector<int>& fds) {
  size_t half = fds.size() / 2;
  std::thread other;
  if (fds.size() >= kWritebackSplitFrom) {
    try {
      other = std::thread(StartWriteback, std::cref(fds), half, fds.size());
    } catch (const std::system_error&) {
      // all from this thread, then
    }
  }
  StartWriteback(fds, 0, other.joinable() ? half : fds.size());
  if (other.joinable()) other.join();
}

// The flushes from several threads.
void FlushByThreads(const std::vector<int>& fds, std::vector<int>& errs) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  size_t want = std::min(kFlushThreads, fds.size()) - (fds.empty() ? 0 : 1);
  for (size_t t = 0; t < want; ++t) {
    try {
      threads.emplace_back(FlushFrom, std::cref(fds), std::ref(next), std::ref(errs));
    } catch (const std::system_error&) {
      break;  // fewer at once, then
    }
  }
  FlushFrom(fds, next, errs);
  for (auto& t : threads) t.join();
}

}  // namespace

Flusher::Flusher() = default;

Flusher::~Flusher() {
  if (ring_ == nullptr) return;
  if (owner_ == getpid()) {
    io_uring_queue_exit(ring_.get());
  } else {
    (void)ring_.release();  // the parent's: left to the parent
  }
}

io_uring* Flusher::Ring() {
  pid_t pid = getpid();
  if (owner_ != pid) {
    owner_ = pid;
    (void)ring_.release();  // the parent's, if any, is left to the parent
    auto r = std::make_unique<io_uring>();
    if (io_uring_queue_init(kRingEntries, r.get(), 0) == 0) {
      unsigned workers[2] = {kRingWorkers, kRingWorkers};
      (void)io_uring_register_iowq_max_workers(r.get(), workers);
      ring_ = std::move(r);
    }
  }
  return ring_.get();
}

bool Flusher::FlushByRing(const std::vector<int>& fds, std::vector<int>& errs) {
  std::lock_guard lock(mu_);
  io_uring* ring = Ring();
  if (ring == nullptr) return false;
  return RunRing(*ring, fds, errs);
}

std::optional<FlushFailure> Flusher::FlushData(const std::vector<int>& fds) {
  // The data of all files goes to the disk together, before any flush waits.
  StartWritebackOfAll(fds);
  std::vector<int> errs(fds.size(), 0);
  if (!FlushByRing(fds, errs)) {
    std::fill(errs.begin(), errs.end(), 0);
    FlushByThreads(fds, errs);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (errs[i] != 0) return FlushFailure{i, errs[i]};
  }
  return std::nullopt;
}

}  // namespace quarrix::local
