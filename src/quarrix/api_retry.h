// When a request to the API that is safe to repeat is made again, and after
// what pause.
#ifndef QX_QUARRIX_API_RETRY_H_
#define QX_QUARRIX_API_RETRY_H_

#include <chrono>

#include "quarrix/error.h"
#include "quarrix/retry.h"

namespace quarrix {

// The pause before the next attempt at a request that is safe to repeat,
// after `failed` attempts ended with `err` at the last; or the error that
// ends the tries. A Retry-After date is read against `now`.
Result<std::chrono::milliseconds> ApiPause(const retry::Policy& p, const Error& err, int failed,
                                           std::chrono::system_clock::time_point now);

}  // namespace quarrix

#endif  // QX_QUARRIX_API_RETRY_H_
