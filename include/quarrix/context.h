// A small cancellation scope handed to every operation that talks to the
// network. Long waits (a transfer that delivers nothing, a sleep between
// polls) look at it regularly and end with its error once it is cancelled.
#ifndef QUARRIX_CONTEXT_H_
#define QUARRIX_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "quarrix/error.h"

namespace quarrix {

// The error of a cancelled context: "context canceled".
extern const Error ErrCanceled;

// A cancellation scope: a done signal and its error. Copies share it.
class Context {
 public:
  // An absent context. Operations that need one refuse it.
  Context() = default;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // False for the absent context.
  explicit operator bool() const { return state_ != nullptr; }

  // True once the context has been cancelled. Cheap; safe from any thread.
  bool Done() const {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
  }

  // ErrCanceled once cancelled, otherwise success.
  [[nodiscard]] Status Err() const;

 private:
  friend class CancelSource;
  struct State {
    std::atomic<bool> cancelled{false};
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Owns the right to cancel its context. Cancel() only stores an atomic flag,
// so it may be called from a signal handler.
class CancelSource {
 public:
  // A new scope, not cancelled yet.
  CancelSource() : state_(std::make_shared<Context::State>()) {}
  // The context that Cancel() ends.
  Context context() const { return Context(state_); }
  // Cancels the context; later calls do nothing more.
  void Cancel() { state_->cancelled.store(true, std::memory_order_release); }

 private:
  std::shared_ptr<Context::State> state_;
};

// Sleeps `d`, in short steps so that it ends soon after `ctx` is cancelled.
void Sleep(const Context& ctx, std::chrono::steady_clock::duration d);

}  // namespace quarrix

#endif  // QUARRIX_CONTEXT_H_
