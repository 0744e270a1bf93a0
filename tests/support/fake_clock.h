// A clock for tests: time moves only when something sleeps on it (or the
// test advances it), and every sleep is recorded. It stops at the end of
// its range, as the sleeps of a wait without end take it there.
#ifndef QX_TESTS_SUPPORT_FAKE_CLOCK_H_
#define QX_TESTS_SUPPORT_FAKE_CLOCK_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/saturate.h"
#include "quarrix/clock.h"

namespace quarrix::testing {

class FakeClock final : public quarrix::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  std::chrono::steady_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  // Records `d` and moves the time on by it, unless `ctx` is already done.
  // `on_sleep`, when set, runs first (outside the lock), so a test can
  // cancel the context or change the world during a pause. The context is
  // asked outside the lock too: one made by Context::WithClock on this
  // clock reads Now().
  void Sleep(const quarrix::Context& ctx, Duration d) const override {
    if (on_sleep) on_sleep(d);
    const bool done = ctx.Done();
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    if (!done) now_ = base::SaturatingAdd(now_, d);
  }

  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ = base::SaturatingAdd(now_, d);
  }

  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  std::function<void(Duration)> on_sleep;

 private:
  mutable std::mutex mu_;
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  mutable std::vector<Duration> sleeps_;
};

}  // namespace quarrix::testing

#endif  // QX_TESTS_SUPPORT_FAKE_CLOCK_H_
