// Durations far beyond the clock's range, and negative ones, where the
// library adds them to a time or changes their unit: they stop at the ends
// of their type, and a deadline too far to hold is no deadline. Built
// alone with -fsanitize=undefined, no row may overflow.
#include "base/saturate.h"

#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "quarrix/context.h"

namespace quarrix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Steady = std::chrono::steady_clock;
constexpr auto kNs = nanoseconds::max();
constexpr auto kNsMin = nanoseconds::min();

TEST(Saturate, ArithmeticStopsAtTheEndsOfItsType) {
  // Changes of unit.
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(seconds(1LL << 40)), kNs);
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(-seconds(1LL << 40)), kNsMin);
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(hours::max()), kNs);
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(std::chrono::years(300)), kNs);
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(std::chrono::years(200)), std::chrono::years(200));
  EXPECT_EQ(base::SaturatingCast<nanoseconds>(milliseconds(-1500)), nanoseconds(-1'500'000'000));
  EXPECT_EQ(base::SaturatingCast<milliseconds>(seconds::max()), milliseconds::max());
  EXPECT_EQ(base::SaturatingCast<seconds>(nanoseconds(-1'999'999'999)), seconds(-1));  // toward zero
  EXPECT_EQ(base::SaturatingCast<seconds>(kNsMin), std::chrono::duration_cast<seconds>(kNsMin));
  // Sums, differences, products.
  EXPECT_EQ(base::SaturatingAdd(seconds::max(), seconds(1)), seconds::max());
  EXPECT_EQ(base::SaturatingAdd(seconds::min(), seconds(-1)), seconds::min());
  EXPECT_EQ(base::SaturatingAdd(seconds(3), seconds(-5)), seconds(-2));
  EXPECT_EQ(base::SaturatingSub(milliseconds::min(), milliseconds(1)), milliseconds::min());
  EXPECT_EQ(base::SaturatingSub(milliseconds(1), milliseconds::min()), milliseconds::max());
  EXPECT_EQ(base::SaturatingMul(milliseconds::max() / 2, 1 << 16), milliseconds::max());
  EXPECT_EQ(base::SaturatingMul(milliseconds(-3), 1LL << 62), milliseconds::min());
  EXPECT_EQ(base::SaturatingMul(milliseconds(1000), 8), milliseconds(8000));
  // Times.
  const Steady::time_point now = Steady::now();
  EXPECT_EQ(base::SaturatingAdd(now, hours::max()), Steady::time_point::max());
  EXPECT_EQ(base::SaturatingAdd(now, seconds(1LL << 40)), Steady::time_point::max());
  EXPECT_EQ(base::SaturatingAdd(now, kNs), Steady::time_point::max());
  EXPECT_EQ(base::SaturatingAdd(Steady::time_point::min() + hours(1), hours::min()), Steady::time_point::min());
  EXPECT_EQ(base::SaturatingAdd(now, hours::min()), now + kNsMin);
  EXPECT_EQ(base::SaturatingAdd(now, seconds(5)), now + seconds(5));
  EXPECT_EQ(base::SaturatingSub(Steady::time_point::max(), Steady::time_point::min()), kNs);
  EXPECT_EQ(base::SaturatingSub(Steady::time_point::min(), now), kNsMin);
  EXPECT_EQ(base::SaturatingSub(now + seconds(2), now), seconds(2));
  // The converter of the public header, for durations of any unit.
  EXPECT_EQ(ToSteadyDuration(std::chrono::years(300)), Steady::duration::max());
  EXPECT_EQ(ToSteadyDuration(-std::chrono::years(300)), Steady::duration::min());
  EXPECT_EQ(ToSteadyDuration(hours::max()), Steady::duration::max());
  EXPECT_EQ(ToSteadyDuration(std::chrono::duration<double>(1e300)), Steady::duration::max());
  EXPECT_EQ(ToSteadyDuration(std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN())), Steady::duration::zero());
  EXPECT_EQ(ToSteadyDuration(milliseconds(1500)), milliseconds(1500));
}

// Contexts and sleeps given timeouts too long for the clock: no deadline,
// and a sleep that lasts until the context ends. Negative ones have passed.
TEST(Saturate, ContextsTakeHugeTimeoutsAsNone) {
  struct Row {
    const char* name;
    Context ctx;
    bool done;
  };
  const Context bg = Context::Background();
  const Row rows[] = {
      {"duration::max()", Context::WithTimeout(bg, Steady::duration::max()), false},
      {"300 years", Context::WithTimeout(bg, std::chrono::years(300)), false},
      {"2^40 s", Context::WithTimeout(bg, seconds(1LL << 40)), false},
      {"hours::max()", Context::WithTimeout(bg, hours::max()), false},
      {"a deadline at TimePoint::max()", Context::WithDeadline(bg, Context::TimePoint::max()), false},
      {"-1 ms", Context::WithTimeout(bg, milliseconds(-1)), true},
      {"duration::min()", Context::WithTimeout(bg, Steady::duration::min()), true},
      {"-300 years", Context::WithTimeout(bg, -std::chrono::years(300)), true},
      {"hours::min()", Context::WithTimeout(bg, hours::min()), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.ctx.Done(), row.done);
    if (row.done) {
      EXPECT_EQ(row.ctx.Err().error(), ErrDeadlineExceeded);
    } else {
      EXPECT_TRUE(row.ctx.Err());
      EXPECT_EQ(row.ctx.Deadline(), Context::TimePoint::max());
    }
  }
  // A child of a context without deadline and a huge timeout has none
  // either; one with a deadline keeps it.
  Context soon = Context::WithTimeout(bg, hours(1));
  EXPECT_EQ(Context::WithTimeout(soon, hours::max()).Deadline(), soon.Deadline());

  // Sleeps: negative ones end at once, endless ones with their context.
  for (auto d : {Steady::duration::min(), Steady::duration(-1), Steady::duration::zero()}) {
    auto start = Steady::now();
    Sleep(bg, d);
    EXPECT_LT(Steady::now() - start, seconds(5));
  }
  for (auto d : {Steady::duration::max(), Steady::duration(std::chrono::years(290))}) {
    CancelSource cancel;
    std::jthread canceller([&cancel] {
      std::this_thread::sleep_for(milliseconds(50));
      cancel.Cancel();
    });
    Sleep(cancel.context(), d);
    EXPECT_TRUE(cancel.context().Done());
  }
  CancelSource cancel;
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(milliseconds(50));
    cancel.Cancel();
  });
  Sleep(cancel.context(), std::chrono::years(300));  // any unit
  EXPECT_TRUE(cancel.context().Done());
}

}  // namespace
}  // namespace quarrix
