#include "quarrix/context.h"

#include <algorithm>
#include <atomic>

#include "base/saturate.h"
#include "base/context_clock.h"
#include "quarrix/clock.h"

namespace quarrix {

const Error ErrCanceled(ErrorCode::kCancelled, "context canceled");
const Error ErrDeadlineExceeded(ErrorCode::kDeadlineExceeded, "context deadline exceeded");

// The chain of states splits into stretches on one clock each: WithClock
// starts a stretch, and the first state of a stretch holds the earliest
// deadline along it.
struct Context::State {
  std::atomic<bool> cancelled{false};
  TimePoint deadline = TimePoint::max();  // the earliest along the stretch
  std::shared_ptr<const Clock> clock;     // null: the steady clock
  bool clock_root = false;                // made by WithClock: the parent reads another clock
  std::shared_ptr<const State> parent;
};

namespace {

// The time on `clock`, the system's when null.
Context::TimePoint NowOn(const Clock* clock) { return clock ? clock->Now() : SystemClock()->Now(); }

// Whether `clock` is the steady clock, whose deadlines a real sleep can meet.
bool IsSteady(const Clock* clock) { return clock == nullptr || clock == SystemClock().get(); }

}  // namespace

// What the functions of this file read of a context's state.
struct ContextAccess {
  using State = Context::State;

  static const Clock* ClockOf(const Context& ctx) {
    return ctx.state_ ? ctx.state_->clock.get() : nullptr;
  }

  // Whether the deadline a state holds (max() for none) has come.
  static bool Passed(const State& s) {
    return s.deadline != Context::TimePoint::max() && NowOn(s.clock.get()) >= s.deadline;
  }

  // Whether a deadline of `ctx` or of a context it derives from has come.
  static bool AnyDeadlinePassed(const Context& ctx) {
    bool stretch_start = true;
    for (const State* s = ctx.state_.get(); s != nullptr; s = s->parent.get()) {
      if (stretch_start && Passed(*s)) return true;
      stretch_start = s->clock_root;
    }
    return false;
  }
};

Context Context::Background() {
  // One shared state that nothing can cancel: no CancelSource refers to it.
  static const auto kNever = std::make_shared<State>();
  return Context(kNever);
}

Context Context::WithDeadline(const Context& parent, TimePoint deadline) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->deadline = std::min(deadline, parent.Deadline());
  s->clock = parent.state_ ? parent.state_->clock : nullptr;
  return Context(std::move(s));
}

Context Context::WithTimeout(const Context& parent, std::chrono::steady_clock::duration timeout) {
  // A timeout that reaches beyond the clock's range is no deadline.
  const TimePoint now = NowOn(ContextAccess::ClockOf(parent));
  return WithDeadline(parent, base::SaturatingAdd(now, timeout));
}

Context Context::WithClock(const Context& parent, std::shared_ptr<const Clock> clock) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->clock = std::move(clock);
  // On the parent's timeline the parent's deadline carries over; on another
  // one the parent's deadline is checked on the parent's clock.
  if (IsSteady(s->clock.get()) && IsSteady(ContextAccess::ClockOf(parent))) {
    s->deadline = parent.Deadline();
  } else {
    s->clock_root = true;
  }
  return Context(std::move(s));
}

CancelSource::CancelSource() : state_(std::make_shared<Context::State>()) {}

void CancelSource::Cancel() { state_->cancelled.store(true, std::memory_order_release); }

CancelSource::CancelSource(const Context& parent) : CancelSource() {
  state_->parent = parent.state_;
  state_->deadline = parent.Deadline();
  state_->clock = parent.state_ ? parent.state_->clock : nullptr;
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

bool Context::Done() const { return Cancelled() || ContextAccess::AnyDeadlinePassed(*this); }

Status Context::Err() const {
  if (Cancelled()) return Fail(ErrCanceled);
  if (ContextAccess::AnyDeadlinePassed(*this)) return Fail(ErrDeadlineExceeded);
  return Ok();
}

void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) {
  const Clock* clock = ContextAccess::ClockOf(ctx);
  if (IsSteady(clock)) return SystemClock()->Sleep(ctx, d);
  // The clock's own sleep, cut at the deadline as the steady one is.
  const Context::TimePoint deadline = ctx.Deadline();
  if (deadline != Context::TimePoint::max()) d = std::min(d, base::SaturatingSub(deadline, clock->Now()));
  if (d <= std::chrono::steady_clock::duration::zero()) return;
  clock->Sleep(ctx, d);
}

namespace base {

bool OnSteadyClock(const Context& ctx) { return IsSteady(ContextAccess::ClockOf(ctx)); }

}  // namespace base
}  // namespace quarrix
