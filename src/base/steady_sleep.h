// The real sleep on the steady clock, shared by Sleep() on a context
// without a clock of its own and by SystemClock().
#ifndef QX_BASE_STEADY_SLEEP_H_
#define QX_BASE_STEADY_SLEEP_H_

#include <chrono>

#include "quarrix/context.h"

namespace quarrix::base {

// Sleeps `d` on the steady clock in short steps, ending soon after `ctx` is
// done, and no later than its deadline when that is a steady-clock time.
void SleepOnSteadyClock(const Context& ctx, std::chrono::steady_clock::duration d);

}  // namespace quarrix::base

#endif  // QX_BASE_STEADY_SLEEP_H_
