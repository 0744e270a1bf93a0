/*
 * Reading threads take chunks with Buffer, which reuses a free one or allocates while allocations
 * remain, and hand pieces over with Put. The writing thread's Take moves every waiting piece at
 * once into its own taken_, and Recycle gathers returned chunks in recycled_ until a group is full
 * or Take next locks. Everything under mu_ is shared, and each side notifies its condition
 * variable only when a counter or flag shows the other side waiting. Stop makes Buffer return
 * nullptr and Put return false.
 */
#include "quarrix/piece_queue.h"

#include <utility>

namespace quarrix {

std::unique_ptr<char[]> PieceQueue::Buffer() {
  std::unique_lock lock(mu_);
  // A reader waits only when nothing is free and nothing is left to allocate; the predicate then
  // asks for refill_ chunks, so readers are not woken for every single chunk.
  if (!stopped_ && free_.empty() && unallocated_ == 0) {
    ++buffer_waits_;
    has_buffers_.wait(lock, [&] { return stopped_ || EnoughFreeLocked(); });
    --buffer_waits_;
  }
  if (stopped_) return nullptr;
  if (!free_.empty()) {
    auto buf = std::move(free_.back());
    free_.pop_back();
    return buf;
  }
  // The slot is reserved under the lock, so the allocation can happen after unlocking.
  --unallocated_;
  lock.unlock();
  return std::make_unique_for_overwrite<char[]>(kChunk);
}

bool PieceQueue::Put(Piece p) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    pieces_.push_back(std::move(p));
    wake = taker_waits_;
  }
  // Notifying after the lock is released lets the woken taker acquire it at once.
  if (wake) has_pieces_.notify_one();
  return true;
}

void PieceQueue::Unused(std::unique_ptr<char[]> buf) {
  std::lock_guard lock(mu_);
  free_.push_back(std::move(buf));
  WakeReadersLocked();
}

void PieceQueue::Close() noexcept {
  bool wake;
  {
    std::lock_guard lock(mu_);
    // The guard keeps a surplus Close from driving open_ below zero.
    if (open_ > 0) --open_;
    wake = taker_waits_;
  }
  if (wake) has_pieces_.notify_one();
}

std::optional<Piece> PieceQueue::Take() {
  // taken_ belongs to the writer alone, so the lock is taken only once the last batch is used up.
  if (taken_.empty()) {
    std::unique_lock lock(mu_);
    GiveBackLocked();
    if (pieces_.empty() && open_ > 0) {
      // Nothing more comes back from this side until pieces do.
      taker_waits_ = true;
      // taker_waits_ is set first, so EnoughFreeLocked accepts even one free chunk; for example,
      // with 8 buffers (refill_ 2) and 1 free, waiting readers are woken.
      WakeReadersLocked();
      has_pieces_.wait(lock, [&] { return open_ == 0 || !pieces_.empty(); });
      taker_waits_ = false;
    }
    taken_.swap(pieces_);
  }
  if (taken_.empty()) return std::nullopt;
  Piece p = std::move(taken_.front());
  taken_.pop_front();
  return p;
}

void PieceQueue::Recycle(std::unique_ptr<char[]> buf) {
  recycled_.push_back(std::move(buf));
  if (recycled_.size() < kRecycleGroup) return;
  std::lock_guard lock(mu_);
  GiveBackLocked();
}

void PieceQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pieces_.clear();
  }
  // Dropping the taken pieces also frees their chunks.
  taken_.clear();
  has_buffers_.notify_all();
}

void PieceQueue::GiveBackLocked() {
  if (recycled_.empty()) return;
  for (auto& buf : recycled_) free_.push_back(std::move(buf));
  recycled_.clear();
  WakeReadersLocked();
}

// A reading thread waits for a quarter of the pool, or for any chunk once
// the writing side waits for pieces (it has given back all it held).
bool PieceQueue::EnoughFreeLocked() const {
  return free_.size() >= refill_ || (taker_waits_ && !free_.empty());
}

void PieceQueue::WakeReadersLocked() {
  if (buffer_waits_ > 0 && EnoughFreeLocked()) has_buffers_.notify_all();
}

}  // namespace quarrix
