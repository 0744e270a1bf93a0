/// @file
/// How reads of a remote resource are taken up again after a failure on the
/// way (a dropped, cut or stalled connection, a busy host's 5xx or 429): how
/// often, after which pauses, and what is told before each pause.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_RETRY_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_RETRY_H_

#include <chrono>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix::retry {

/// A retry policy: when to try a failed read again.
struct QUARRIX_EXPORT Policy {
  /// Attempts at one position of the resource, the first included; 0 or 1:
  /// a failure stands at once. Each position that a read gets past starts
  /// the count again.
  int attempts = 5;
  /// The pause after the first failure at a position, doubled after each
  /// further one, up to longest_pause.
  std::chrono::milliseconds first_pause{1000};
  /// The longest of those doubling pauses.
  std::chrono::milliseconds longest_pause{60000};
  /// The longest pause a busy host's Retry-After may ask for (it replaces
  /// the doubling pause); a host that asks for longer is not asked again.
  std::chrono::seconds longest_retry_after{60};
};

/// What is told before a retry: a read that failed on the way and is tried
/// again at the same byte.
struct QUARRIX_EXPORT Notice {
  Error cause;                         ///< what failed
  int status = 0;                      ///< the host's 5xx or 429 status when it refused; else 0
  int attempt = 0;                     ///< the attempt to come: 2 for the first retry
  std::chrono::milliseconds pause{0};  ///< the wait before it
};

}  // namespace quarrix::retry

#endif  // QUARRIX_RETRY_H_
