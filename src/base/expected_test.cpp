/*
 * Tests for Result and Status: the value side, the error side, chaining, and conversions into the
 * error side. Parse is a small helper that turns a digit string into a Result<int>, and most cases
 * build on it.
 */
#include "quarrix/expected.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/error.h"

namespace quarrix {
namespace {

Result<int> Parse(const std::string& s) {
  // Only non-empty all-digit strings reach stoi, so "x" and "" take the Fail branch.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(ErrorCode::kInvalidArgument, "not a number: " + s);
  }
  return std::stoi(s);
}

TEST(ExpectedTest, ValueAndErrorSides) {
  Result<int> v = Parse("42");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v);
  EXPECT_EQ(*v, 42);
  EXPECT_EQ(v.value(), 42);
  EXPECT_EQ(v.value_or(7), 42);
  EXPECT_EQ(v, 42);

  Result<int> e = Parse("x");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "not a number: x");
  EXPECT_EQ(e.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(e.value_or(7), 7);
  EXPECT_FALSE(e == 42);
  // value() on the error side throws BadExpectedAccess<Error> rather than returning anything.
  EXPECT_THROW((void)e.value(), BadExpectedAccess<Error>);

  // Move-only values, conversions from a derived pointer, and the pointer
  // operator.
  struct Base {
    virtual ~Base() = default;
    int n = 3;
  };
  struct Derived : Base {};
  // The unique_ptr<Derived> converts into a Result that holds a unique_ptr<Base>.
  Result<std::unique_ptr<Base>> owned = std::make_unique<Derived>();
  ASSERT_TRUE(owned);
  EXPECT_EQ((*owned)->n, 3);
  // Dereferencing the moved Result moves the pointer out, so a move-only value can leave the
  // Result.
  std::unique_ptr<Base> taken = *std::move(owned);
  EXPECT_EQ(taken->n, 3);
  // in_place forwards (3, 'a') to the string constructor, which builds "aaa".
  Result<std::string> text(std::in_place, 3, 'a');
  EXPECT_EQ(text->size(), 3u);
  // unexpect builds the error side directly from "why".
  Result<std::string> bad(unexpect, "why");
  EXPECT_EQ(bad.error().message(), "why");
}

TEST(ExpectedTest, Chaining) {
  auto twice = [](int n) -> Result<int> { return n * 2; };
  // and_then calls twice only on the value side: 21 becomes 42.
  EXPECT_EQ(*Parse("21").and_then(twice), 42);
  // On the error side twice is never called, and the original error passes through.
  EXPECT_EQ(Parse("x").and_then(twice).error().message(), "not a number: x");
  EXPECT_EQ(*Parse("4").transform([](int n) { return std::to_string(n) + "!"; }), "4!");
  // or_else runs only on the error side; here it replaces the error with 0.
  auto recovered = Parse("x").or_else([](const Error&) -> Result<int> { return 0; });
  EXPECT_EQ(*recovered, 0);
  // transform_error maps the Error to its code, so the error side of the result holds an
  // ErrorCode.
  auto as_code = Parse("x").transform_error([](const Error& e) { return e.code(); });
  EXPECT_EQ(as_code.error(), ErrorCode::kInvalidArgument);
  // A transform into nothing gives a Status.
  int seen = 0;
  // A lambda that returns void yields a Status, whose value side carries nothing.
  Status done = Parse("5").transform([&](int n) { seen = n; });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, 5);
}

TEST(ExpectedTest, StatusSide) {
  Status ok = Ok();
  EXPECT_TRUE(ok);
  EXPECT_NO_THROW(ok.value());
  Status failed = Fail("nope");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "nope");
  EXPECT_THROW(failed.value(), BadExpectedAccess<Error>);
  EXPECT_EQ(*ok.and_then([] { return Result<int>(1); }), 1);
  EXPECT_FALSE(failed.and_then([] { return Result<int>(1); }));
  // transform is skipped on a failed Status, so the error reaches or_else, which gives 3.
  EXPECT_EQ(*failed.transform([] { return 2; }).or_else([](const Error&) { return Result<int>(3); }), 3);
  std::vector<std::string> calls;
  // The recording shows that or_else ran exactly once and saw the original message.
  Status recovered = failed.or_else([&](const Error& e) {
    calls.push_back(e.message());
    return Status();
  });
  EXPECT_TRUE(recovered);
  EXPECT_EQ(calls, std::vector<std::string>{"nope"});
  // Either spelling of the error side converts: ours, and std::unexpected
  // where the standard library has it.
  Status ours = Unexpected<Error>(Error("ours"));
  EXPECT_EQ(ours.error().message(), "ours");
#if defined(__cpp_lib_expected)
  Status theirs = std::unexpected(Error("theirs"));
  EXPECT_EQ(theirs.error().message(), "theirs");
#endif
}

}  // namespace
}  // namespace quarrix
