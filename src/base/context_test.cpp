#include "quarrix/context.h"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/clock.h"
#include "tests/support/fake_clock.h"

namespace quarrix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using Duration = std::chrono::steady_clock::duration;

TEST(ContextTest, AbsentBackgroundAndCancel) {
  Context absent;
  EXPECT_FALSE(absent);
  Context bg = Context::Background();
  EXPECT_TRUE(bg);
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());

  CancelSource src;
  Context ctx = src.context();
  EXPECT_FALSE(ctx.Done());
  src.Cancel();
  EXPECT_TRUE(ctx.Done());
  ASSERT_FALSE(ctx.Err());
  EXPECT_EQ(ctx.Err().error(), ErrCanceled);
  EXPECT_EQ(ctx.Err().error().message(), "context canceled");
  EXPECT_FALSE(Context::Background().Done());
  EXPECT_EQ(ErrCanceled.code(), ErrorCode::kCancelled);
}

TEST(ContextTest, DeadlinesEndTheContextAndItsChildren) {
  auto clock = std::make_shared<testing::FakeClock>();
  Context bg = Context::WithClock(Context::Background(), clock);
  EXPECT_EQ(bg.Deadline(), Context::TimePoint::max());

  Context passed = Context::WithDeadline(bg, clock->Now() - milliseconds(1));
  EXPECT_TRUE(passed.Done());
  ASSERT_FALSE(passed.Err());
  EXPECT_EQ(passed.Err().error(), ErrDeadlineExceeded);
  EXPECT_EQ(passed.Err().error().message(), "context deadline exceeded");
  EXPECT_EQ(ErrDeadlineExceeded.code(), ErrorCode::kDeadlineExceeded);
  EXPECT_FALSE(bg.Done());  // a child never ends its parent

  // A child keeps the earlier deadline of its parent.
  Context soon = Context::WithTimeout(bg, milliseconds(30));
  Context later = Context::WithTimeout(soon, hours(1));
  EXPECT_EQ(soon.Deadline(), clock->Now() + milliseconds(30));
  EXPECT_EQ(later.Deadline(), soon.Deadline());
  EXPECT_FALSE(later.Done());
  Sleep(later, minutes(10));  // ends at the deadline
  EXPECT_EQ(clock->sleeps(), std::vector<Duration>{milliseconds(30)});
  EXPECT_EQ(clock->Now(), later.Deadline());
  EXPECT_TRUE(later.Done());
  EXPECT_EQ(later.Err().error(), ErrDeadlineExceeded);
  Sleep(later, minutes(10));  // past the deadline: no sleep at all
  EXPECT_EQ(clock->sleeps().size(), 1u);

  // Cancelling a parent ends what derives from it; cancellation wins over a
  // deadline that has passed too.
  CancelSource parent(bg);
  Context child = Context::WithTimeout(parent.context(), hours(1));
  CancelSource grandchild(child);
  EXPECT_FALSE(grandchild.context().Done());
  EXPECT_EQ(grandchild.context().Deadline(), child.Deadline());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(grandchild.context().Err().error(), ErrCanceled);
  CancelSource both(passed);
  both.Cancel();
  EXPECT_EQ(both.context().Err().error(), ErrCanceled);
}

TEST(ContextTest, SleepReturnsOnceCancelled) {
  auto clock = std::make_shared<testing::FakeClock>();
  CancelSource cancel(Context::WithClock(Context::Background(), clock));
  clock->on_sleep = [&cancel](Duration) { cancel.Cancel(); };
  const auto start = clock->Now();
  // Would sleep ten minutes; the cancellation during the sleep ends it.
  Sleep(cancel.context(), minutes(10));
  EXPECT_TRUE(cancel.context().Done());
  EXPECT_EQ(clock->Now(), start);
  EXPECT_EQ(clock->sleeps(), std::vector<Duration>{minutes(10)});
}

// A context on another clock still ends with its parent, and its own
// deadlines pass only as its clock moves.
TEST(ContextTest, AClockedContextEndsWithItsParent) {
  auto clock = std::make_shared<testing::FakeClock>();
  Context on_fake = Context::WithTimeout(Context::WithClock(Context::Background(), clock), hours(1));
  EXPECT_FALSE(on_fake.Done());
  clock->Advance(hours(1));
  EXPECT_EQ(on_fake.Err().error(), ErrDeadlineExceeded);

  // A parent whose steady-clock deadline has passed ends the child, whose
  // own clock has not moved and which has no deadline on it.
  Context steady_passed = Context::WithTimeout(Context::Background(), milliseconds(-1));
  Context child = Context::WithClock(steady_passed, clock);
  EXPECT_EQ(child.Deadline(), Context::TimePoint::max());
  EXPECT_EQ(child.Err().error(), ErrDeadlineExceeded);
  Context grandchild = Context::WithTimeout(child, hours(5));
  EXPECT_TRUE(grandchild.Done());

  CancelSource steady_parent;
  Context cancelled_child = Context::WithTimeout(Context::WithClock(steady_parent.context(), clock), hours(1));
  steady_parent.Cancel();
  EXPECT_EQ(cancelled_child.Err().error(), ErrCanceled);

  // A clocked context reads nothing of the steady clock: a timeout of a
  // moment never passes while its clock stands still.
  Context still = Context::WithTimeout(Context::WithClock(Context::Background(), clock), milliseconds(1));
  EXPECT_FALSE(still.Done());
  EXPECT_TRUE(still.Err());
}

// The system clock given to WithClock sleeps for real, ending at the
// deadline, which it shares with a steady-clock parent.
TEST(ContextTest, TheSystemClockSleepsUpToTheDeadline) {
  Context ctx = Context::WithTimeout(Context::WithClock(Context::Background(), SystemClock()), milliseconds(20));
  Sleep(ctx, hours(1));
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err().error(), ErrDeadlineExceeded);
  SystemClock()->Sleep(ctx, hours(1));  // done already: returns at once
  Context parent = Context::WithTimeout(Context::Background(), hours(1));
  EXPECT_EQ(Context::WithClock(parent, SystemClock()).Deadline(), parent.Deadline());
}

}  // namespace
}  // namespace quarrix
