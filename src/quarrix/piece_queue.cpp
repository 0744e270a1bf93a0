#include "quarrix/piece_queue.h"

#include <utility>

namespace quarrix {

std::unique_ptr<char[]> PieceQueue::Buffer() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stopped_ || !free_.empty() || unallocated_ > 0; });
  if (stopped_) return nullptr;
  if (!free_.empty()) {
    auto buf = std::move(free_.back());
    free_.pop_back();
    return buf;
  }
  --unallocated_;
  lock.unlock();
  return std::make_unique_for_overwrite<char[]>(kChunk);
}

bool PieceQueue::Put(Piece p) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    pieces_.push_back(std::move(p));
  }
  changed_.notify_all();
  return true;
}

void PieceQueue::Close() noexcept {
  {
    std::lock_guard lock(mu_);
    if (open_ > 0) --open_;
  }
  changed_.notify_all();
}

std::optional<Piece> PieceQueue::Take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return open_ == 0 || !pieces_.empty(); });
  if (pieces_.empty()) return std::nullopt;
  Piece p = std::move(pieces_.front());
  pieces_.pop_front();
  return p;
}

void PieceQueue::Recycle(std::unique_ptr<char[]> buf) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(buf));
  }
  changed_.notify_all();
}

void PieceQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pieces_.clear();
  }
  changed_.notify_all();
}

}  // namespace quarrix
