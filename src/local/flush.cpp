#include "local/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

}  // namespace

std::optional<FlushFailure> FlushData(const std::vector<int>& fds) {
  // The data of all files goes to the disk together, before any flush waits.
  for (int fd : fds) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::vector<int> errs(fds.size(), 0);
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
  for (size_t i = 0; i < fds.size(); ++i) {
    if (errs[i] != 0) return FlushFailure{i, errs[i]};
  }
  return std::nullopt;
}

}  // namespace quarrix::local
