/*
 * Table-driven tests of ResolveRange and IfRangeMatches: each row gives the inputs and the
 * expected result, and the loop prints the input that failed.
 */
#include "sandbox/byte_range.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// The oversized start saturates to the largest int64, which lies past the end, so it is
// unsatisfiable like "1000-"; "Bytes = 5 - 6" shows that the unit is matched case-insensitively
// and spaces are trimmed.
TEST(ByteRange, ResolvesAgainstTheResourceSize) {
  constexpr auto I = RangeSpec::kIgnore;
  constexpr auto S = RangeSpec::kSatisfiable;
  constexpr auto U = RangeSpec::kUnsatisfiable;
  struct Case {
    const char* header;
    int64_t size;
    RangeSpec::Kind kind;
    int64_t first, last;
  } cases[] = {
      {"bytes=0-", 100, S, 0, 99},
      {"bytes=40-", 100, S, 40, 99},
      {"bytes=99-", 100, S, 99, 99},
      {"bytes=100-", 100, U, 0, 0},
      {"bytes=1000-", 100, U, 0, 0},
      {"bytes=0-", 0, U, 0, 0},
      {"bytes=99999999999999999999999-", 100, U, 0, 0},
      {"bytes=10-19", 100, S, 10, 19},
      {"bytes=10-1000", 100, S, 10, 99},
      {"bytes=-10", 100, S, 90, 99},
      {"bytes=-1000", 100, S, 0, 99},
      {"bytes=-0", 100, U, 0, 0},
      {"bytes=-5", 0, U, 0, 0},
      {"Bytes = 5 - 6", 100, S, 5, 6},
      {"bytes=20-10", 100, I, 0, 0},
      {"bytes=0-1,5-6", 100, I, 0, 0},
      {"bytes=a-", 100, I, 0, 0},
      {"bytes=5", 100, I, 0, 0},
      {"bytes=-", 100, I, 0, 0},
      {"items=0-", 100, I, 0, 0},
      {"", 100, I, 0, 0},
  };
  for (const Case& c : cases) {
    RangeSpec r = ResolveRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // Only satisfiable cases compare first and last; the other kinds leave the defaults, so the
    // zeros in those rows are never checked.
    if (c.kind == S) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

// A weak tag fails even against an identical weak ETag, a strong tag fails when the ETag is weak
// or empty, and a date must equal Last-Modified exactly, letter case included.
TEST(ByteRange, IfRangeNeedsAStrongTagOrTheExactDate) {
  const char* tag = "\"v1\"";
  const char* date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    const char* if_range;
    const char* etag;
    const char* last_modified;
    bool match;
  } cases[] = {
      {"", tag, date, true},
      {"\"v1\"", tag, date, true},
      {"\"v2\"", tag, date, false},
      {"W/\"v1\"", tag, date, false},
      {"W/\"v1\"", "W/\"v1\"", "", false},
      {"\"v1\"", "W/\"v1\"", "", false},
      {"\"v1\"", "", date, false},
      {date, tag, date, true},
      {"Wed, 21 Oct 2015 07:28:01 GMT", tag, date, false},
      {"wed, 21 oct 2015 07:28:00 gmt", tag, date, false},
      {date, tag, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IfRangeMatches(c.if_range, c.etag, c.last_modified), c.match)
        << c.if_range << " vs " << c.etag << " / " << c.last_modified;
  }
}

}  // namespace
}  // namespace sandbox
