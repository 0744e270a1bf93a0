#include "quarrix/error.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "quarrix/context.h"

namespace quarrix {
namespace {

TEST(ErrorTest, IdentityNotMessage) {
  Error a("boom"), b("boom");
  Error a2 = a;
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.Is(a2));
  EXPECT_FALSE(a.Is(b));
}

TEST(ErrorTest, WrapKeepsCauseInspectable) {
  Error root("root cause");
  Error mid = Error::Wrap("mid: root cause", root);
  Error top = Error::Wrap("top: mid: root cause", mid);
  EXPECT_EQ(top.message(), "top: mid: root cause");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(*top.cause(), mid);
  EXPECT_TRUE(top.Is(root));
  EXPECT_FALSE(root.Is(top));
}

struct Code : ErrorDetail {
  explicit Code(int v) : value(v) {}
  int value;
};
struct Other : ErrorDetail {};

TEST(ErrorTest, DetailsAreFoundThroughWraps) {
  Error plain("plain");
  EXPECT_EQ(plain.As<Code>(), nullptr);
  Error coded("unexpected status code 404", std::make_shared<Code>(404));
  Error top = Error::Wrap("top: unexpected status code 404", coded);
  ASSERT_NE(top.As<Code>(), nullptr);
  EXPECT_EQ(top.As<Code>()->value, 404);
  EXPECT_EQ(top.As<Other>(), nullptr);
  // The nearest detail wins; the message and the cause stay as given.
  Error again = Error::Wrap("top: unexpected status code 404", coded, std::make_shared<Code>(500));
  EXPECT_EQ(again.As<Code>()->value, 500);
  EXPECT_EQ(again.message(), "top: unexpected status code 404");
  EXPECT_TRUE(again.Is(coded));
}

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
}

TEST(ContextTest, SleepReturnsOnceCancelled) {
  CancelSource cancel;
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Cancel();
  });
  // Would sleep ten minutes, far beyond the test's time limit.
  Sleep(cancel.context(), std::chrono::minutes(10));
  EXPECT_TRUE(cancel.context().Done());
}

}  // namespace
}  // namespace quarrix
