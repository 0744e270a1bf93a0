// What the system clock asks of a context it sleeps for.
#ifndef QX_BASE_CONTEXT_CLOCK_H_
#define QX_BASE_CONTEXT_CLOCK_H_

#include "quarrix/context.h"

namespace quarrix::base {

// Whether the deadlines of `ctx` are times on the steady clock: it was given
// no clock, or the system's.
bool OnSteadyClock(const Context& ctx);

}  // namespace quarrix::base

#endif  // QX_BASE_CONTEXT_CLOCK_H_
