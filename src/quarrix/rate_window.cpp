// The client-side rate window: at most rate.limit requests per window of
// options_.rate_window, measured on the client's clock.
#include "base/saturate.h"
#include "quarrix/client_impl.h"

namespace quarrix {

const Error ErrRateLimit(ErrorCode::kResourceExhausted, "rate limit exceeded");

Status Client::Impl::TakeRateSlot(const Context& ctx) {
  for (;;) {
    std::chrono::steady_clock::time_point reset;
    {
      std::lock_guard lock(rateMutex);
      if (rate.limit <= 0) return Ok();
      if (rate.used < rate.limit) {
        ++rate.used;
        return Ok();
      }
      auto now = env_.clock->Now();
      if (now >= rate.reset) {
        rate.used = 1;
        rate.reset = base::SaturatingAdd(now, options_.rate_window);
        return Ok();
      }
      if (!options_.wait_for_rate_slot) return Fail(ErrRateLimit);
      reset = rate.reset;
    }
    // Waits for the window's end without the lock, then competes for the
    // slot again with every other waiter.
    env_.clock->Sleep(ctx, base::SaturatingSub(reset, env_.clock->Now()));
    QUARRIX_RETURN_IF_ERROR(ctx.Err());
  }
}

}  // namespace quarrix
