// The transport's time limits as libcurl and the stall watch take them.
// Limits come from the user in any size: one beyond what a type holds is
// taken as the longest it does hold, never wrapped around into a short or
// negative one.
#ifndef QX_HTTP_TIMEOUTS_H_
#define QX_HTTP_TIMEOUTS_H_

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/saturate.h"

namespace quarrix::http {

// CURLOPT_CONNECTTIMEOUT_MS for `limit`: from 1 ms (libcurl reads 0 as its
// default of 300 s, and refuses a negative value) to INT_MAX ms, some 24
// days, the longest libcurl keeps.
inline long CurlConnectTimeoutMs(std::chrono::milliseconds limit) {
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, INT_MAX));
}

// How much of `stall_timeout` is left after `idle` without data; zero or
// less once it has run out.
inline std::chrono::milliseconds StallTimeLeft(std::chrono::milliseconds stall_timeout,
                                               std::chrono::steady_clock::duration idle) {
  return base::SaturatingSub(stall_timeout, base::SaturatingCast<std::chrono::milliseconds>(idle));
}

}  // namespace quarrix::http

#endif  // QX_HTTP_TIMEOUTS_H_
