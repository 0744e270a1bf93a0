#include "quarrix/clock.h"

#include <algorithm>
#include <thread>

#include "base/context_clock.h"
#include "base/saturate.h"

namespace quarrix {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }

  // Sleeps in short steps, ending soon after `ctx` is done, and no later
  // than its deadline when that is a steady-clock time.
  void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) const override {
    // How often the wait looks at its context.
    constexpr std::chrono::milliseconds kStep{50};
    if (d <= std::chrono::steady_clock::duration::zero()) return;
    auto until = base::SaturatingAdd(Now(), d);
    if (base::OnSteadyClock(ctx)) until = std::min(until, ctx.Deadline());
    while (!ctx.Done()) {
      auto left = base::SaturatingSub(until, Now());
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
    }
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  static const auto kClock = std::make_shared<const SteadyClock>();
  return kClock;
}

}  // namespace quarrix
