/// @file
/// The one seam for time: what time it is on a monotonic clock, and a sleep
/// that ends early once its context is done. Every wait of the library (the
/// rate window, the poll schedule, the pauses between download attempts)
/// asks a Clock, so a test can hand one fake clock to all of them.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_CLOCK_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_CLOCK_H_

#include <chrono>
#include <memory>

#include "quarrix/context.h"
#include "quarrix/export.h"

namespace quarrix {

/// A monotonic clock and a sleep on it. Implementations are safe to use from
/// several threads at once.
class QUARRIX_EXPORT Clock {
 public:
  virtual ~Clock() = default;

  /// The current time.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point Now() const = 0;

  /// Waits `d`, or less once `ctx` is done (cancelled, or past its
  /// deadline); the caller asks `ctx` which it was.
  virtual void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) const = 0;
};

/// The steady clock and a real sleep, shared by everything that is given no
/// other clock.
[[nodiscard]] QUARRIX_EXPORT std::shared_ptr<const Clock> SystemClock();

}  // namespace quarrix

#endif  // QUARRIX_CLOCK_H_
