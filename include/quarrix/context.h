/// @file
/// A small cancellation scope handed to every operation that talks to the
/// network. Long waits (a transfer that delivers nothing, a sleep between
/// polls, a pause between download attempts) look at it regularly and end
/// with its error once it is cancelled or its deadline has passed.
///
/// Threads: a Context and its copies may be used from any number of threads
/// at once; CancelSource::Cancel may be called from any thread and from a
/// signal handler.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_CONTEXT_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

class Clock;

/// The error of a cancelled context: "context canceled" (kCancelled).
QUARRIX_EXPORT extern const Error ErrCanceled;
/// The error of a context whose deadline has passed: "context deadline
/// exceeded" (kDeadlineExceeded).
QUARRIX_EXPORT extern const Error ErrDeadlineExceeded;

/// `d` in the steady clock's unit; where it lies beyond what that unit
/// holds (some 292 years), the longest or shortest duration it does hold.
/// A conversion by the language would wrap around instead, and turn a
/// timeout of centuries into one that has passed. NaN is zero.
template <class Rep, class Period>
constexpr std::chrono::steady_clock::duration ToSteadyDuration(std::chrono::duration<Rep, Period> d) {
  using Steady = std::chrono::steady_clock::duration;
  // Compared in d's own unit, where nothing overflows.
  using Wide = std::chrono::duration<long double, Period>;
  const Wide w(d);
  if (!(w == w)) return Steady::zero();
  if (w >= Wide(Steady::max())) return Steady::max();
  if (w <= Wide(Steady::min())) return Steady::min();
  return std::chrono::duration_cast<Steady>(d);
}

/// A cancellation scope: a done signal and its error, and possibly a
/// deadline on the steady clock, or on the Clock given to WithClock. A
/// context derived from another is done once its parent is, and reads its
/// parent's clock. Copies share their scope.
class QUARRIX_EXPORT Context {
 public:
  /// A point in time on the context's clock (the steady clock unless
  /// WithClock gave another), as deadlines are given.
  using TimePoint = std::chrono::steady_clock::time_point;

  /// An absent context. Operations that need one refuse it.
  Context() = default;

  /// A context that is never cancelled and has no deadline.
  static Context Background();

  /// A context that is done once `parent` is, or at `deadline`, whichever
  /// comes first. An absent parent counts as Background().
  [[nodiscard]] static Context WithDeadline(const Context& parent, TimePoint deadline);

  /// WithDeadline(parent, now + `timeout`), now on the parent's clock. A
  /// timeout that reaches beyond what the steady clock can hold is no
  /// deadline; a negative one has passed.
  [[nodiscard]] static Context WithTimeout(const Context& parent,
                                           std::chrono::steady_clock::duration timeout);

  /// WithTimeout for a timeout in any unit (std::chrono::years(300),
  /// hours::max()): one too long for the steady clock's unit is taken as
  /// the longest it holds, rather than wrapping around.
  template <class Rep, class Period>
  [[nodiscard]] static Context WithTimeout(const Context& parent,
                                           std::chrono::duration<Rep, Period> timeout) {
    return WithTimeout(parent, ToSteadyDuration(timeout));
  }

  /// A context that is done once `parent` is, whose deadlines, and those of
  /// every context made from it (WithTimeout, WithDeadline, CancelSource),
  /// are times on `clock`: Done(), Err() and Sleep() read `clock` instead of
  /// the steady clock. An absent parent counts as Background(); a null
  /// `clock` is the steady clock.
  [[nodiscard]] static Context WithClock(const Context& parent, std::shared_ptr<const Clock> clock);

  /// False for the absent context.
  explicit operator bool() const { return state_ != nullptr; }

  /// True once the context or one it derives from has been cancelled, or the
  /// earliest deadline among them has passed. Cheap; safe from any thread.
  [[nodiscard]] bool Done() const;

  /// ErrCanceled once cancelled, ErrDeadlineExceeded once past the deadline
  /// (cancellation wins when both hold), otherwise success.
  [[nodiscard]] Status Err() const;

  /// The earliest deadline of the context and those it derives from on the
  /// same clock; TimePoint::max() when there is none.
  [[nodiscard]] TimePoint Deadline() const;

 private:
  friend class CancelSource;
  friend struct ContextAccess;
  // The scope lives in the library, so that it may come to hold more.
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  bool Cancelled() const;
  std::shared_ptr<State> state_;
};

/// A cancellation source: owns the right to cancel its context. Cancel() only stores an atomic flag,
/// so it may be called from a signal handler.
class QUARRIX_EXPORT CancelSource {
 public:
  /// A new scope, not cancelled yet.
  CancelSource();
  /// A new scope whose context is also done once `parent` is (and keeps its
  /// deadline).
  explicit CancelSource(const Context& parent);
  /// The context that Cancel() ends.
  Context context() const { return Context(state_); }
  /// Cancels the context; later calls do nothing more. Safe in a signal
  /// handler.
  void Cancel();

 private:
  std::shared_ptr<Context::State> state_;
};

/// Sleeps `d`, in short steps so that it ends soon after `ctx` is cancelled,
/// and no later than its deadline. A sleep that reaches beyond what the
/// steady clock can hold lasts until the context is done. On a context
/// made by Context::WithClock, the sleep is that clock's (Clock::Sleep), up
/// to the deadline.
QUARRIX_EXPORT void Sleep(const Context& ctx, std::chrono::steady_clock::duration d);

/// Sleep for a duration in any unit, taken as ToSteadyDuration takes it.
template <class Rep, class Period>
void Sleep(const Context& ctx, std::chrono::duration<Rep, Period> d) {
  Sleep(ctx, ToSteadyDuration(d));
}

}  // namespace quarrix

#endif  // QUARRIX_CONTEXT_H_
