/*
 * Table and example tests for the string helpers: Quote escapes, what EscapeControls lets through,
 * FormatFixed rounding and special values, and ASCII-only folding.
 */
#include "base/strings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarrix::base {
namespace {

TEST(QuoteTest, Table) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", R"("")"},
      {"https://h/api", R"("https://h/api")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},           // printable UTF-8 kept
      {"\xff\xfe", R"("\xff\xfe")"},                // invalid bytes
      {"\xc2\x85", R"("\u0085")"},                  // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},              // line separator
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},      // private use plane
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControlsTest, OnlyWhatATerminalWouldObey) {
  EXPECT_EQ(EscapeControls("unexpected status code 400: bad bbox"), "unexpected status code 400: bad bbox");
  EXPECT_EQ(EscapeControls("Stra\xc3\x9f" "e \"q\" \\"), "Stra\xc3\x9f" "e \"q\" \\");
  // Escape, BEL, CR and LF all come out as \x escapes; the brackets and text around them stay as
  // they are.
  EXPECT_EQ(EscapeControls("\x1b[2J\x1b]0;t\x07ok\r\n"), "\\x1b[2J\\x1b]0;t\\x07ok\\x0d\\x0a");
  EXPECT_EQ(EscapeControls("\xc2\x9b" "31m\x7f\xff"), "\\u009b31m\\x7f\\xff");
  // Bidirectional embeddings, overrides and isolates, which reorder what
  // follows them; their neighbours stand as they are.
  EXPECT_EQ(EscapeControls("a\u202a\u202b\u202c\u202d\u202e" "b"), "a\\u202a\\u202b\\u202c\\u202d\\u202eb");
  EXPECT_EQ(EscapeControls("\u2066\u2067\u2068\u2069"), "\\u2066\\u2067\\u2068\\u2069");
  // Code points next to the escaped ranges pass through, which shows that the range bounds are
  // exact.
  EXPECT_EQ(EscapeControls("\u2029\u202f\u2065\u206a\u00e9"), "\u2029\u202f\u2065\u206a\u00e9");
}

TEST(FormatFixedTest, Table) {
  EXPECT_EQ(FormatFixed(13.4, 6), "13.400000");
  EXPECT_EQ(FormatFixed(-0.5, 6), "-0.500000");
  EXPECT_EQ(FormatFixed(19.99, 2), "19.99");
  // The value is rounded up to two decimals here.
  EXPECT_EQ(FormatFixed(0.005, 2), "0.01");
  EXPECT_EQ(FormatFixed(std::nan(""), 6), "NaN");
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 6), "+Inf");
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 2), "-Inf");
}

TEST(EqualFoldTest, AsciiOnly) {
  // Letters differ only in case and the underscores match, so the comparison succeeds.
  EXPECT_TRUE(EqualFold("Download_URL", "download_url"));
  EXPECT_FALSE(EqualFold("status", "statu"));
  EXPECT_FALSE(EqualFold("a", "b"));
}

}  // namespace
}  // namespace quarrix::base
