// Reading a remote resource through the failures of the way. A read that a
// dropped, cut or stalled connection, or a busy host (5xx, 429), ends early
// is taken up again at the byte where it stopped, with a new range request
// of the range reader, guarded like every other, after a pause; a few
// attempts at one position, then the failure stands as it came. What the
// host says about the resource itself (it changed, ranges are refused, the
// range is invalid) is never tried again.
//
// The range reader keeps its own behaviour: the resuming sits in front of
// it, as the random-access source that the ZIP reader reads. The refused
// reply travels in the range reader's error (rangehttp::RangeReply).
#ifndef QX_RETRY_RESUMING_READER_H_
#define QX_RETRY_RESUMING_READER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/wall_clock.h"
#include "quarrix/clock.h"
#include "quarrix/context.h"
#include "quarrix/io.h"
#include "quarrix/rangehttp.h"
#include "quarrix/retry.h"

namespace quarrix::retry {

// The wait that a Retry-After value asks for at `now`: delta seconds or an
// HTTP date (a past date is no wait); nullopt when it is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The pause after the `failed`-th failed attempt that no reply said how
// long to wait after: the policy's first pause, doubled with each further
// failure, at most its longest pause, never below zero.
std::chrono::milliseconds DoublingPause(const Policy& p, int failed);

// What a ResumingReader reads under. The clock and the wall clock are the
// caller's environment's: neither may be empty.
struct Options {
  Policy policy;
  // Ends the reading, a pause included, once cancelled.
  Context ctx = Context::Background();
  // Waits out the pauses.
  std::shared_ptr<const Clock> clock;
  // Told before each pause; may be empty.
  std::function<void(const Notice&)> notice;
  // The time of day that a Retry-After date is measured from.
  base::WallClock wall_clock;
};

class ResumingReader : public ReaderAt {
 public:
  ResumingReader(std::shared_ptr<rangehttp::HttpReadSeeker> src, Options opts);

  // As the range reader's ReadAt, with the failures of the way retried.
  Result<size_t> ReadAt(std::span<char> buf, int64_t off) override;

 private:
  Result<size_t> ReadOnce(std::span<char> buf, int64_t at);
  // The pause before another attempt after `failed` failed ones, or the
  // error that ends the read: `cause`, or what a long Retry-After asked.
  Result<std::chrono::milliseconds> PauseAfter(const Error& cause, int failed) const;
  Status Wait(const Error& cause, int attempt, std::chrono::milliseconds pause);

  std::shared_ptr<rangehttp::HttpReadSeeker> src_;
  int64_t size_;
  Options opts_;
};

}  // namespace quarrix::retry

#endif  // QX_RETRY_RESUMING_READER_H_
