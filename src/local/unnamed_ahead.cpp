/*
 * Hands out unnamed files opened in advance for one folder. Take pops a ready descriptor under
 * mu_. Once the same folder has asked kAfterAsks times, Take starts or wakes the Run thread. Run
 * opens the missing files through Open outside the lock and appends them to ready_. Asking for
 * another folder closes the held files and resets the count, and the destructor stops the thread
 * before closing what is left.
 */
#include "local/unnamed_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>

namespace quarrix::local {
namespace {

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

}  // namespace

int OpenUnnamed(const Folder& folder) { return openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }

// With open_files 1024, most_ is min(1024 / 32, 32) = 32; with 512 it is 16; any value below 64
// gives 0, so every Take returns -1 at once.
UnnamedAhead::UnnamedAhead(int64_t open_files)
    : most_(open_files < 64 ? 0 : static_cast<size_t>(std::min<int64_t>(open_files / 32, kMostAhead))) {
  ready_.reserve(most_);  // the thread never allocates
}

UnnamedAhead::~UnnamedAhead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wanted_.notify_one();
  // Joining before CloseAll means Run can no longer append to ready_ while it is being closed.
  if (thread_.joinable()) thread_.join();
  CloseAll(ready_);
}

int UnnamedAhead::Take(const std::shared_ptr<Folder>& folder) {
  if (most_ == 0) return -1;
  int fd = -1;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (folder_ != folder) {
      // Rare: kept under the lock, so that ready_ keeps its room.
      CloseAll(ready_);
      ready_.clear();
      folder_ = folder;
      asks_ = 0;
      failed_ = false;
    }
    if (asks_ < kAfterAsks) ++asks_;
    if (!ready_.empty()) {
      fd = ready_.back();
      ready_.pop_back();
    }
    // Refilled when half is gone, so that the thread wakes once in a while.
    wake = asks_ >= kAfterAsks && !failed_ && !working_ && !no_thread_ && ready_.size() <= most_ / 2;
    if (wake && !thread_.joinable()) {
      try {
        thread_ = std::thread(&UnnamedAhead::Run, this);
      } catch (const std::system_error&) {
        no_thread_ = true;
        wake = false;
      }
    }
    if (wake) working_ = true;
  }
  if (wake) wanted_.notify_one();
  return fd;
}

void UnnamedAhead::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wanted_.wait(lock, [&] { return stop_ || working_; });
    if (stop_) return;
    std::shared_ptr<Folder> folder = folder_;
    // Only the missing room is filled: with most_ 32 and 16 still ready, 16 files are opened.
    size_t n = most_ - ready_.size();
    lock.unlock();
    std::array<int, kMostAhead> opened;
    size_t got = Open(*folder, n, opened);
    lock.lock();
    working_ = false;
    if (folder_ != folder) {
      // Asked for another folder meanwhile (rare: closed under the lock).
      for (size_t i = 0; i < got; ++i) close(opened[i]);
      continue;
    }
    // A short batch sets failed_, so Take stops waking the thread until a different folder resets
    // it.
    if (got < n) failed_ = true;
    ready_.insert(ready_.end(), opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

size_t UnnamedAhead::Open(const Folder& folder, size_t n, std::array<int, kMostAhead>& fds) {
  size_t got = 0;
  while (got < std::min(n, fds.size())) {
    int fd = OpenUnnamed(folder);
    if (fd < 0) break;
    fds[got++] = fd;
  }
  return got;
}

}  // namespace quarrix::local
