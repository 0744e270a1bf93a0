#include "quarrix/error.h"

#include <memory>

#include <gtest/gtest.h>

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

// A shared value handed back with what caused it is still that value: ==
// holds, and so does Is, while the detail is there to read.
TEST(ErrorTest, WithDetailKeepsTheIdentity) {
  Error shared("range requests are not supported");
  Error coded(ErrorCode::kFailedPrecondition, "content has changed");
  Error wrapped = Error::Wrap("outer: range requests are not supported", shared);
  struct Case {
    const char* name;
    Error value;
    ErrorCode code;  // what the copy says
  };
  const Case cases[] = {
      {"no code of its own: the given one", shared, ErrorCode::kUnavailable},
      {"a code of its own stays", coded, ErrorCode::kFailedPrecondition},
      {"a wrap keeps its cause", wrapped, ErrorCode::kUnavailable},
  };
  for (const auto& c : cases) {
    Error got = c.value.WithDetail(std::make_shared<Code>(503), ErrorCode::kUnavailable);
    EXPECT_TRUE(got == c.value) << c.name;
    EXPECT_TRUE(c.value == got) << c.name;
    EXPECT_TRUE(got.Is(c.value)) << c.name;
    EXPECT_EQ(got.message(), c.value.message()) << c.name;
    EXPECT_EQ(got.code(), c.code) << c.name;
    ASSERT_NE(got.As<Code>(), nullptr) << c.name;
    EXPECT_EQ(got.As<Code>()->value, 503) << c.name;
    EXPECT_EQ(c.value.As<Code>(), nullptr) << c.name;  // the value itself is unchanged
    // A copy of a copy is the value too, with the newer detail.
    Error again = got.WithDetail(std::make_shared<Code>(429));
    EXPECT_TRUE(again == c.value) << c.name;
    EXPECT_EQ(again.As<Code>()->value, 429) << c.name;
    // Wrapping it still finds both.
    Error outer = Error::Wrap("x: " + got.message(), got);
    EXPECT_TRUE(outer.Is(c.value)) << c.name;
    EXPECT_FALSE(outer == c.value) << c.name;
  }
  EXPECT_TRUE(wrapped.WithDetail(nullptr).Is(shared));
  EXPECT_FALSE(shared.WithDetail(nullptr) == coded);
}

TEST(ErrorTest, WrappingKeepsTheInnermostCode) {
  Error plain("plain");
  EXPECT_EQ(plain.code(), ErrorCode::kUnknown);
  Error lost(ErrorCode::kDataLoss, "zip: checksum error");
  Error wrapped = Error::Wrap("could not download file a.stl: zip: checksum error", lost);
  EXPECT_EQ(wrapped.code(), ErrorCode::kDataLoss);
  EXPECT_EQ(CodeOf(Error::Wrap("again: x", wrapped)), ErrorCode::kDataLoss);
  // A wrapper's own code counts only when nothing inside has one.
  EXPECT_EQ(Error::Wrap(ErrorCode::kUnavailable, "outer", lost).code(), ErrorCode::kDataLoss);
  EXPECT_EQ(Error::Wrap(ErrorCode::kUnavailable, "outer", plain).code(), ErrorCode::kUnavailable);
  // A coded error wrapping a plain one keeps its own.
  EXPECT_EQ(Error::Wrap(plain.message(), plain).code(), ErrorCode::kUnknown);
  Error detailed(ErrorCode::kNotFound, "unexpected status code 404", std::make_shared<Code>(404));
  EXPECT_EQ(detailed.code(), ErrorCode::kNotFound);
  EXPECT_EQ(detailed.As<Code>()->value, 404);
  EXPECT_EQ(ErrorCodeName(ErrorCode::kResourceExhausted), "resource exhausted");
}

}  // namespace
}  // namespace quarrix
