#include "quarrix/clock.h"

#include "base/steady_sleep.h"

namespace quarrix {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) const override {
    base::SleepOnSteadyClock(ctx, d);
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  static const auto kClock = std::make_shared<const SteadyClock>();
  return kClock;
}

}  // namespace quarrix
