/*
 * Tests the value parsers against tables of accepted and rejected spellings, checking each
 * failure's NumberReason together with its message, and checks FormatNumber's plain and exponent
 * layouts, including signed zero, the infinities and NaN.
 */
#include "cli/number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace cli {
namespace {

// The reason a parser's error gives, and that the error says it as usage
// errors quote it.
NumberReason ReasonOf(const quarrix::Error& err) {
  // Without a detail the test records a failure and reports kSyntax, so the caller's own checks
  // still run.
  const NumberDetail* d = err.As<NumberDetail>();
  if (d == nullptr) {
    ADD_FAILURE() << err.message() << ": no reason";
    return NumberReason::kSyntax;
  }
  EXPECT_EQ(err.message(), d->reason == NumberReason::kRange ? "value out of range" : "parse error");
  return d->reason;
}

TEST(ParseSwitchTest, AcceptsExactlyTheListedSpellings) {
  for (const char* on : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_EQ(ParseSwitch(on), true) << on;
  }
  for (const char* off : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_EQ(ParseSwitch(off), false) << off;
  }
  // Other case mixes and surrounding blanks are rejected: nothing is trimmed or folded.
  for (const char* bad : {"", "yes", "tRUE", "on", " true", "2", "maybe"}) {
    auto r = ParseSwitch(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(ReasonOf(r.error()), NumberReason::kSyntax) << bad;
  }
}

// Covers each base prefix in both cases, the leading-zero octal form (010 and 0_10 are both 8), an
// underscore right after a prefix, and both ends of int64_t; INT64_MIN parses because a negative
// magnitude may reach 2^63.
TEST(ParseInt64Test, Table) {
  struct Case {
    const char* text;
    int64_t want;
  } ok[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"010", 8},
      {"-010", -8},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_10", 8},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
  };
  for (const Case& c : ok) {
    auto r = ParseInt64(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// Syntax cases include 08 (8 is no octal digit) and 0x (too short for a prefix). Among the range
// cases, 2^63 fails only because it is positive, while 2^64 already overflows uint64_t inside
// ParseMagnitude.
TEST(ParseInt64Test, Errors) {
  struct Case {
    const char* text;
    NumberReason want;
  } bad[] = {
      {"", NumberReason::kSyntax},
      {"+", NumberReason::kSyntax},
      {"-", NumberReason::kSyntax},
      {"4.5", NumberReason::kSyntax},
      {"1e3", NumberReason::kSyntax},
      {"08", NumberReason::kSyntax},
      {"0x", NumberReason::kSyntax},
      {"0b2", NumberReason::kSyntax},
      {"0xg", NumberReason::kSyntax},
      {" 1", NumberReason::kSyntax},
      {"1 ", NumberReason::kSyntax},
      {"_1", NumberReason::kSyntax},
      {"1_", NumberReason::kSyntax},
      {"1__0", NumberReason::kSyntax},
      {"+-1", NumberReason::kSyntax},
      {"9223372036854775808", NumberReason::kRange},
      {"-9223372036854775809", NumberReason::kRange},
      {"18446744073709551616", NumberReason::kRange},
      // Overflow is noticed before the stray letter.
      {"99999999999999999999x", NumberReason::kRange},
  };
  for (const Case& c : bad) {
    auto r = ParseInt64(c.text);
    ASSERT_FALSE(r.has_value()) << c.text << " gave " << *r;
    EXPECT_EQ(ReasonOf(r.error()), c.want) << c.text;
  }
}

// Here 007 is decimal 7, unlike for integers, and 1e-400 underflows to 0 instead of failing.
TEST(ParseFloat64Test, Table) {
  struct Case {
    const char* text;
    double want;
  } ok[] = {
      {"0", 0},       {"1", 1},         {"-1.5", -1.5},   {"+2", 2},
      {".5", 0.5},    {"5.", 5},        {"1e3", 1000},    {"1E-3", 0.001},
      {"+1e+3", 1000}, {"0.3", 0.3},    {"007", 7},       {"1e-400", 0},
      {"inf", INFINITY}, {"+Inf", INFINITY}, {"-INFINITY", -INFINITY},
  };
  for (const Case& c : ok) {
    auto r = ParseFloat64(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // NaN never compares equal, so it is checked with isnan rather than in the table.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto r = ParseFloat64(nan);
    ASSERT_TRUE(r.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*r)) << nan;
  }
}

TEST(ParseFloat64Test, Errors) {
  // Integer-only spellings such as 1_000 and 0x10, partial words such as infin, and a signed nan
  // are all syntax errors.
  for (const char* bad : {"", ".", "-", "e5", "1e", "1e+", "1.2.3", "1_000", "0x10",
                          " 1", "1 ", "1,5", "infx", "infin", "-nan", "abc"}) {
    auto r = ParseFloat64(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(ReasonOf(r.error()), NumberReason::kSyntax) << bad;
  }
  for (const char* big : {"1e400", "-1e309"}) {
    auto r = ParseFloat64(big);
    ASSERT_FALSE(r.has_value()) << big;
    EXPECT_EQ(ReasonOf(r.error()), NumberReason::kRange) << big;
  }
}

// 1.2345678901234568e20 has 17 shortest digits with its point after 21, so four zeros are
// appended; 1e-6 sits on the lower bound and stays plain, while 1e21 on the upper bound takes an
// exponent.
TEST(FormatNumberTest, ShortestPlainLayout) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {500, "500"},
      {0.3, "0.3"},
      {-1, "-1"},
      {-0.0, "-0"},
      {1e6, "1000000"},
      {123456.789, "123456.789"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {NAN, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.v), c.want) << c.want;
}

}  // namespace
}  // namespace cli
