#include "quarrix/context.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/saturate.h"

namespace quarrix {

const Error ErrCanceled(ErrorCode::kCancelled, "context canceled");
const Error ErrDeadlineExceeded(ErrorCode::kDeadlineExceeded, "context deadline exceeded");

struct Context::State {
  std::atomic<bool> cancelled{false};
  TimePoint deadline = TimePoint::max();  // the earliest along the chain
  std::shared_ptr<const State> parent;
};

namespace {

// Whether `deadline` (max() for none) has come.
bool Passed(Context::TimePoint deadline) {
  return deadline != Context::TimePoint::max() && std::chrono::steady_clock::now() >= deadline;
}

}  // namespace

Context Context::Background() {
  // One shared state that nothing can cancel: no CancelSource refers to it.
  static const auto kNever = std::make_shared<State>();
  return Context(kNever);
}

Context Context::WithDeadline(const Context& parent, TimePoint deadline) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->deadline = std::min(deadline, parent.Deadline());
  return Context(std::move(s));
}

Context Context::WithTimeout(const Context& parent, std::chrono::steady_clock::duration timeout) {
  // A timeout that reaches beyond the clock's range is no deadline.
  return WithDeadline(parent, base::SaturatingAdd(std::chrono::steady_clock::now(), timeout));
}

CancelSource::CancelSource() : state_(std::make_shared<Context::State>()) {}

void CancelSource::Cancel() { state_->cancelled.store(true, std::memory_order_release); }

CancelSource::CancelSource(const Context& parent) : CancelSource() {
  state_->parent = parent.state_;
  state_->deadline = parent.Deadline();
}

Context::TimePoint Context::Deadline() const {
  return state_ ? state_->deadline : TimePoint::max();
}

bool Context::Cancelled() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load(std::memory_order_acquire)) return true;
  }
  return false;
}

bool Context::Done() const { return Cancelled() || Passed(Deadline()); }

Status Context::Err() const {
  if (Cancelled()) return Fail(ErrCanceled);
  if (Passed(Deadline())) return Fail(ErrDeadlineExceeded);
  return Ok();
}

void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) {
  // How often the wait looks at its context.
  constexpr std::chrono::milliseconds kStep{50};
  if (d <= std::chrono::steady_clock::duration::zero()) return;
  auto until = std::min(base::SaturatingAdd(std::chrono::steady_clock::now(), d), ctx.Deadline());
  while (!ctx.Done()) {
    auto left = base::SaturatingSub(until, std::chrono::steady_clock::now());
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
  }
}

}  // namespace quarrix
